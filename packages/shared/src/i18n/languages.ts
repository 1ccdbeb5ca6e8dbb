export interface Language {
  code: string;
  label: string;
  native: string;
  rtl: boolean;
}

const lang = (code: string, label: string, native: string, rtl = false): Language => ({ code, label, native, rtl });

export const LANGUAGES: readonly Language[] = [
  lang("en", "English", "English"),
  lang("es", "Spanish", "Español"),
  lang("zh", "Chinese (Simplified)", "简体中文"),
  lang("zh-Hant", "Chinese (Traditional)", "繁體中文"),
  lang("vi", "Vietnamese", "Tiếng Việt"),
  lang("ar", "Arabic", "العربية", true),
  lang("tl", "Tagalog", "Tagalog"),
  lang("ko", "Korean", "한국어"),
  lang("ru", "Russian", "Русский"),
  lang("ht", "Haitian Creole", "Kreyòl ayisyen"),
  lang("pt", "Portuguese", "Português"),
  lang("fr", "French", "Français"),
  lang("so", "Somali", "Soomaali"),
  lang("hmn", "Hmong", "Hmoob"),
  lang("uk", "Ukrainian", "Українська"),
  lang("ps", "Pashto", "پښتو", true),
  lang("fa", "Dari / Farsi", "فارسی", true),
  lang("sw", "Swahili", "Kiswahili"),
  lang("ja", "Japanese", "日本語"),
  lang("hi", "Hindi", "हिन्दी"),
];

export const LANGUAGE_CODES: readonly string[] = LANGUAGES.map((l) => l.code);

/** The 19 languages with a catalogue table (all but English). */
export const LOCALE_CODES: readonly string[] = LANGUAGE_CODES.filter((c) => c !== "en");

/**
 * Plural categories each catalogue table carries for its plural entries: the
 * CLDR categories the platform's plural rules select for the language ("many"
 * in Spanish, French and Portuguese is for large round numbers: "1000000 de
 * estrellas"). Haitian Creole and Hmong have no platform rules; their tables
 * carry what their grammar needs.
 */
export const PLURAL_CATEGORIES: Readonly<Record<string, readonly Intl.LDMLPluralRule[]>> = Object.fromEntries([
  ...["fa", "hi", "ht", "ps", "so", "sw", "tl"].map((c) => [c, ["one", "other"]] as const),
  ...["es", "fr", "pt"].map((c) => [c, ["one", "many", "other"]] as const),
  ...["ru", "uk"].map((c) => [c, ["one", "few", "many", "other"]] as const),
  ["ar", ["zero", "one", "two", "few", "many", "other"]] as const,
  ...["hmn", "ja", "ko", "vi", "zh", "zh-Hant"].map((c) => [c, ["other"]] as const),
]);

export function isValidLanguage(code: unknown): code is string {
  return typeof code === "string" && LANGUAGE_CODES.includes(code);
}

export function isRtl(code: string): boolean {
  return code === "ar" || code === "ps" || code === "fa";
}

export function languageLabel(code: string): string {
  return LANGUAGES.find((l) => l.code === code)?.native ?? code;
}

/** The platform's name of `code` in `language`, else the native name from the table. */
export function languageNameIn(language: string, code: string): string {
  try {
    const name = new Intl.DisplayNames([language], { type: "language", fallback: "none" }).of(code);
    if (name && name !== code) return name;
  } catch {
    // unknown to the platform: fall through to the table
  }
  return languageLabel(code);
}

/** The interface language for a device locale such as "pt-BR" or "zh-Hant-HK". */
export function languageForLocale(locale: string | null | undefined): string {
  if (!locale) return "en";
  let parsed: Intl.Locale;
  try {
    parsed = new Intl.Locale(locale);
  } catch {
    return "en";
  }
  if (parsed.language === "zh") {
    const traditional = parsed.script === "Hant" || ["TW", "HK", "MO"].includes(parsed.region ?? "");
    return traditional ? "zh-Hant" : "zh";
  }
  return isValidLanguage(parsed.language) ? parsed.language : "en";
}

export function deviceLanguage(): string {
  const first = typeof navigator === "undefined" ? undefined : (navigator.languages?.[0] ?? navigator.language);
  return languageForLocale(first);
}
