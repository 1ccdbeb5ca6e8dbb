import { beforeAll, describe, expect, it } from "vitest";
import { setLocaleTable } from "./catalogue";
import { languageForLocale, languageNameIn, languageLabel } from "./languages";
import { fill, pluralCategory, translate, translatePlural } from "./translate";

const STARS = ["{count} star", "{count} stars"] as const;

describe("fill", () => {
  it.each([
    ["Hi {name}", undefined, "Hi {name}"],
    ["Hi {name}", { name: "Ana" }, "Hi Ana"],
    ["{a}{a} {b} {c-d}", { a: 1 }, "11 {b} {c-d}"],
    ["Book {time} on {day}", { time: "3:00", day: "Tue", extra: "x" }, "Book 3:00 on Tue"],
    ["{count}", { count: 0 }, "0"],
  ])("%j with %j", (text, values, expected) => expect(fill(text, values)).toBe(expected));
});

describe("lookup", () => {
  beforeAll(() => {
    setLocaleTable("es", {
      "Sign in": "Iniciar sesión",
      "Welcome to {app}": "Le damos la bienvenida a {app}",
      Empty: "",
      "{count} stars": { one: "{count} estrella", other: "{count} estrellas" },
      "{avg} out of 5 ({count} reviews)": { one: "{avg} de 5 ({count} reseña)", other: "{avg} de 5 ({count} reseñas)" },
    });
    setLocaleTable("ar", {
      "{count} stars": { zero: "z{count}", one: "نجمة", two: "نجمتان", few: "f{count}", many: "m{count}", other: "o{count}" },
    });
    setLocaleTable("ja", { "{count} stars": { other: "星{count}個" } });
    setLocaleTable("ru", { "{count} stars": { one: "{count} звезда", few: "{count} звезды", many: "{count} звёзд", other: "{count} звезды" } });
    setLocaleTable("uk", { "{count} stars": { one: "{count} зірка", other: "{count} зірки" } });
  });

  it("falls back to English for English, unknown languages and unknown keys", () => {
    expect(translate("en", "Sign in")).toBe("Sign in");
    expect(translate("xx", "Welcome to {app}", { app: "V" })).toBe("Welcome to V");
    expect(translate("es", "No such text {n}", { n: 2 })).toBe("No such text 2");
  });

  it("translates and fills in; empty or plural entries read as English", () => {
    expect(translate("es", "Welcome to {app}", { app: "Velmora" })).toBe("Le damos la bienvenida a Velmora");
    expect(translate("es", "Sign in")).toBe("Iniciar sesión");
    expect(translate("es", "Empty")).toBe("Empty");
    expect(translate("es", "{count} stars", { count: 3 })).toBe("3 stars");
  });

  it("uses the language's plural categories", () => {
    expect(pluralCategory("ar", 0)).toBe("zero");
    expect(pluralCategory("ar", 2)).toBe("two");
    expect(pluralCategory("ru", 3)).toBe("few");
    expect(pluralCategory("ru", 5)).toBe("many");
    expect(pluralCategory("ja", 1)).toBe("other");
    expect([pluralCategory("es", 1_000_000), pluralCategory("fr", 2_000_000), pluralCategory("pt", 1_000_000), pluralCategory("es", 1_000_001)]).toEqual(["many", "many", "many", "other"]);
    // unknown to the platform: the simple one/other rule, or "other" alone where the table has no "one"
    expect([pluralCategory("ht", 1), pluralCategory("ht", 2), pluralCategory("xx", 1)]).toEqual(["one", "other", "one"]);
    expect([pluralCategory("hmn", 1), pluralCategory("hmn", 2)]).toEqual(["other", "other"]);
  });

  it.each([
    ["en", 0, "0 stars"],
    ["en", 1, "1 star"],
    ["es", 1, "1 estrella"],
    ["es", 1_000_000, "1000000 estrellas"], // "many" is not in the table: the "other" text
    ["ar", 0, "z0"],
    ["ar", 1, "نجمة"],
    ["ar", 2, "نجمتان"],
    ["ar", 3, "f3"],
    ["ar", 11, "m11"],
    ["ar", 100, "o100"],
    ["ru", 1, "1 звезда"],
    ["ru", 3, "3 звезды"],
    ["ru", 5, "5 звёзд"],
    ["uk", 5, "5 зірки"], // category missing from the entry: "other"
    ["ja", 0, "星0個"],
    ["ja", 1, "星1個"],
    ["hmn", 1, "1 star"], // no table: English singular and plural
  ])("%s plural of %i", (lang, n, expected) => {
    expect(translatePlural(lang, ...STARS, n)).toBe(expected);
  });

  it("fills extra values into plural texts", () => {
    expect(translatePlural("es", "{count} review", "{avg} out of 5 ({count} reviews)", 4, { avg: 4.5 })).toBe("4.5 de 5 (4 reseñas)");
  });

  it("lets a given count value override the count", () => {
    expect(translatePlural("en", ...STARS, 2, { count: "two" })).toBe("two stars");
  });
});

describe("language choice", () => {
  it.each([
    ["zh-TW", "zh-Hant"],
    ["zh-Hant-HK", "zh-Hant"],
    ["zh-MO", "zh-Hant"],
    ["zh-CN", "zh"],
    ["zh", "zh"],
    ["pt-BR", "pt"],
    ["fil", "en"],
    ["de-DE", "en"],
    ["not a locale!", "en"],
    [undefined, "en"],
  ])("device locale %s → %s", (locale, code) => expect(languageForLocale(locale)).toBe(code));

  it("names languages through the platform, else natively", () => {
    expect(languageNameIn("fr", "es")).toBe("espagnol");
    expect(languageNameIn("en", "hmn")).toBe("Hmong");
    expect(languageLabel("xx")).toBe("xx");
  });
});
