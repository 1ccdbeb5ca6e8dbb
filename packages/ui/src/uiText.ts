export interface UiTexts {
  show: string;
  hide: string;
  showPassword: string;
  hidePassword: string;
  loading: string;
}

/** The only texts the kit shows by itself; the language provider replaces them. */
export const UI_TEXT: UiTexts = {
  show: "Show",
  hide: "Hide",
  showPassword: "Show password",
  hidePassword: "Hide password",
  loading: "Loading",
};

export function setUiText(texts: Partial<UiTexts>): void {
  Object.assign(UI_TEXT, texts);
}
