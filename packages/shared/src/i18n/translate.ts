import { localeTable } from "./catalogue";
import { PLURAL_CATEGORIES } from "./languages";

export type Values = Record<string, string | number>;

/** Replaces every "{word}" that names a given value; unknown placeholders stay as written. */
export function fill(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

/** Marks an English text defined ahead of time as a catalogue key; translated where shown. */
export const k = (text: string): string => text;

export function translate(language: string, text: string, values?: Values): string {
  const entry = localeTable(language)?.[text];
  return fill(typeof entry === "string" && entry !== "" ? entry : text, values);
}

export function pluralCategory(language: string, count: number): Intl.LDMLPluralRule {
  try {
    if (Intl.PluralRules.supportedLocalesOf([language]).length > 0) {
      return new Intl.PluralRules(language).select(count);
    }
  } catch {
    // an invalid tag falls through to the simple rule
  }
  // without platform rules, a language whose table has no "one" (Hmong) never picks it
  const categories = PLURAL_CATEGORIES[language];
  return count === 1 && (!categories || categories.includes("one")) ? "one" : "other";
}

export function translatePlural(language: string, singular: string, plural: string, count: number, values?: Values): string {
  const all: Values = { count, ...values };
  const entry = localeTable(language)?.[plural];
  if (entry && typeof entry === "object") {
    const text = entry[pluralCategory(language, count)] ?? entry.other;
    if (text) return fill(text, all);
  }
  return fill(count === 1 ? singular : plural, all);
}

/** The interface language for code outside the component tree; "en" until the provider picks one. */
let currentLanguage = "en";

export function setCurrentLanguage(language: string): void {
  currentLanguage = language;
}

export const trNow = (text: string, values?: Values): string => translate(currentLanguage, text, values);

export const trnNow = (singular: string, plural: string, count: number, values?: Values): string =>
  translatePlural(currentLanguage, singular, plural, count, values);
