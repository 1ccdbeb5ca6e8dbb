import { readFileSync, existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { LOCALE_CODES, PLURAL_CATEGORIES } from "./languages";
import { pluralCategory } from "./translate";

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));
const { keys, plural } = JSON.parse(readFileSync(here("./catalogue-keys.json"), "utf8")) as { keys: string[]; plural: string[] };
const placeholders = (text: string) => [...new Set(text.match(/\{\w+\}/g) ?? [])].sort();

/** Categories the platform can produce for a language, or null when it does not know the language. */
function platformCategories(code: string): string[] | null {
  if (Intl.PluralRules.supportedLocalesOf([code]).length === 0) return null;
  return new Intl.PluralRules(code).resolvedOptions().pluralCategories as string[];
}

describe.each(LOCALE_CODES)("catalogue %s", (code) => {
  const file = here(`./locales/${code}.json`);

  it("has a table", () => expect(existsSync(file), `${code}.json is missing`).toBe(true));
  if (!existsSync(file)) return;
  const table = JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>;

  it("has exactly the catalogue's keys", () => {
    expect(Object.keys(table).sort()).toEqual([...keys].sort());
  });

  it("translates every text and keeps its placeholders", () => {
    const wrong = keys
      .filter((key) => !plural.includes(key))
      .filter((key) => typeof table[key] !== "string" || table[key] === "" || placeholders(table[key] as string).join() !== placeholders(key).join());
    expect(wrong).toEqual([]);
  });

  it("gives plural entries the language's categories", () => {
    const expected = [...PLURAL_CATEGORIES[code]!].sort();
    const known = platformCategories(code);
    if (known) expect([...known].sort()).toEqual(expected);
    for (const key of plural) {
      const entry = table[key] as Record<string, string>;
      expect(typeof entry, key).toBe("object");
      expect(Object.keys(entry).sort(), key).toEqual(expected);
      for (const text of Object.values(entry)) {
        // a form may leave out {count} where the wording makes it plain
        expect(placeholders(text).every((p) => placeholders(key).includes(p)), `${key}: ${text}`).toBe(true);
        expect(text.trim()).not.toBe("");
      }
    }
  });

  it("has a form for every count the lookup can meet", () => {
    const counts = [0, 1, 2, 3, 5, 11, 21, 22, 100, 101, 1000, 1_000_000, 2_000_000, 1_000_001];
    const missing = plural.flatMap((key) => counts.filter((n) => !(pluralCategory(code, n) in (table[key] as object))).map((n) => `${key} (${n})`));
    expect(missing).toEqual([]);
  });
});
