import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { LOCALE_CODES } from "@velmora/shared";
import { describe, expect, it } from "vitest";

// Every English text the page hands to tr() (or trn(), or marks with k()) must be a catalogue
// key with a translation in each language, or that language shows English in its place.

// (the jsdom environment replaces URL, so the path is built from __dirname)
const ROOT = join(__dirname, "../..");
const I18N = join(ROOT, "packages/shared/src/i18n");
const SCANNED = ["app/src", "packages/ui/src"];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) && !name.includes(".test.") && !name.endsWith(".gen.ts") ? [path] : [];
  });
}

function stringEnd(source: string, start: number): number {
  let i = start + 1;
  while (i < source.length && source[i] !== source[start]) i += source[i] === "\\" ? 2 : 1;
  return i + 1;
}

/**
 * The string literals that can reach a call as the value of each of its arguments:
 * `tr("A")` and `tr(cond ? "A" : "B")` give A (and B) for the first; literals passed on to
 * another call, as in `tr(friendlyError(e))`, are that call's business.
 */
function argumentTexts(source: string, from: number): string[][] {
  const args: string[][] = [[]];
  let depth = 0;
  for (let i = from; i < source.length; ) {
    const c = source[i]!;
    if (c === '"' || c === "'" || c === "`") {
      const end = stringEnd(source, i);
      if (depth === 0 && c !== "`") args.at(-1)!.push(c === '"' ? (JSON.parse(source.slice(i, end)) as string) : source.slice(i + 1, end - 1));
      i = end;
      continue;
    }
    if ("([{".includes(c)) depth++;
    else if (")]}".includes(c)) {
      if (depth === 0) break;
      depth--;
    } else if (c === "," && depth === 0) args.push([]);
    i++;
  }
  return args;
}

/** Which argument of each translating call is the catalogue key. */
const KEY_ARGUMENT: Record<string, number> = { tr: 0, trNow: 0, k: 0, trn: 1, trnNow: 1 };

interface UsedText {
  where: string;
  text: string;
}

function usedTexts(): UsedText[] {
  const used: UsedText[] = [];
  for (const dir of SCANNED) {
    for (const file of sourceFiles(join(ROOT, dir))) {
      const source = readFileSync(file, "utf8");
      const where = relative(ROOT, file);
      for (const call of source.matchAll(/\b(tr|trNow|k|trn|trnNow)\(/g))
        for (const text of argumentTexts(source, call.index + call[0].length)[KEY_ARGUMENT[call[1]!]!] ?? []) used.push({ where, text });
      // a feature's screens translate texts chosen from a table through a variable; the tables hold keys too
      if (where.startsWith("app/src/features/"))
        for (const m of source.matchAll(/\b(?:title|subtitle|body|button): "((?:[^"\\]|\\.)*)"/g)) used.push({ where, text: JSON.parse(`"${m[1]!}"`) as string });
    }
  }
  return used;
}

const used = usedTexts();
const readJson = (path: string): unknown => JSON.parse(readFileSync(path, "utf8"));
const catalogueKeys = (readJson(join(I18N, "catalogue-keys.json")) as { keys: string[] }).keys;

describe("texts", () => {
  it.each([["the catalogue's key list", catalogueKeys] as const, ...LOCALE_CODES.map((code) => [code, Object.keys(readJson(join(I18N, `locales/${code}.json`)) as object)] as const)])(
    "every text given to tr() is in %s",
    (_table, keys) => {
      const known = new Set(keys);
      expect(used.filter((u) => !known.has(u.text)).map((u) => `${u.where}: ${u.text}`)).toEqual([]);
      // the scan itself still finds the page's texts
      expect(used.length).toBeGreaterThan(150);
    },
  );
});
