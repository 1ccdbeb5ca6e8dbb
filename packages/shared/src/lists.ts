/** The pieces of a typed list: split at every run of white space, commas and semicolons, empty pieces dropped. */
export function splitList(text: string): string[] {
  return text
    .split(/[\s,;]+/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}
