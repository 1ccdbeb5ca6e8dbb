import { LOCALE_CODES } from "./languages";

export type PluralEntry = Partial<Record<Intl.LDMLPluralRule, string>>;
export type LocaleTable = Record<string, string | PluralEntry>;

/** One lazy chunk per language: a table is fetched only when that language is chosen. */
const loaders = import.meta.glob<LocaleTable>("./locales/*.json", { import: "default" });

const loaded = new Map<string, LocaleTable>();

export function localeTable(code: string): LocaleTable | undefined {
  return loaded.get(code);
}

/**
 * Loads a language's table once. English has none; a language whose table is
 * missing or fails to load shows English texts, never an error.
 */
export async function loadLocale(code: string): Promise<LocaleTable | undefined> {
  if (!LOCALE_CODES.includes(code)) return undefined;
  const cached = loaded.get(code);
  if (cached) return cached;
  const load = loaders[`./locales/${code}.json`];
  if (!load) return undefined;
  try {
    const table = await load();
    loaded.set(code, table);
    return table;
  } catch (error) {
    console.warn(`Translations for "${code}" could not be loaded`, error);
    return undefined;
  }
}

/** Installs a table directly (tests, or a table bundled by another route). */
export function setLocaleTable(code: string, table: LocaleTable): void {
  loaded.set(code, table);
}

/** For tests and tools. */
export function availableLocaleFiles(): string[] {
  return Object.keys(loaders).map((p) => p.replace(/^\.\/locales\/|\.json$/g, ""));
}
