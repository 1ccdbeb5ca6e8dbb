/** Backend errors keep their shape (code, message) so friendlyError can read them. */
export function raise(error: unknown): never {
  throw error;
}
