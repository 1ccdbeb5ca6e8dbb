/** Upper case, only A–Z and 0–9: "abcd 1234" and "ABCD-1234" are the same code. */
export function normalizeJoinCode(typed: string): string {
  return typed.toUpperCase().replace(/[^A-Z0-9]/g, "");
}

export const JOIN_CODE_LENGTH = 8;
/** The code with one separator. */
export const JOIN_CODE_INPUT_MAX = 9;

export function isCompleteJoinCode(typed: string): boolean {
  return normalizeJoinCode(typed).length === JOIN_CODE_LENGTH;
}
