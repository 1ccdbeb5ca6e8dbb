#!/usr/bin/env node
// Git merge driver for the text catalogue (packages/shared/src/i18n/**/*.json): a three-way
// merge of JSON objects by key, so two branches that each add texts merge without conflict.
// Arrays (the key list) merge as sets. Two different changes to one key are a conflict: the
// file is left as ours and the driver exits 1, and git reports the conflict as usual.
// Set up once per clone:  git config merge.catalogue.driver "node scripts/lib/merge-catalogue.mjs %O %A %B"
import { readFileSync, writeFileSync } from "node:fs";

const [basePath, oursPath, theirsPath] = process.argv.slice(2);
const read = (p) => {
  try {
    return JSON.parse(readFileSync(p, "utf8"));
  } catch {
    return undefined;
  }
};
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const conflicts = [];

function mergeArrays(base = [], ours, theirs) {
  const removed = new Set(base.filter((x) => !theirs.includes(x)));
  const out = ours.filter((x) => !removed.has(x));
  for (const x of theirs) if (!base.includes(x) && !out.includes(x)) out.push(x);
  return out;
}

function merge(base, ours, theirs, path) {
  if (same(ours, theirs)) return ours;
  if (same(ours, base)) return theirs;
  if (same(theirs, base)) return ours;
  if (Array.isArray(ours) && Array.isArray(theirs)) return mergeArrays(Array.isArray(base) ? base : [], ours, theirs);
  const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
  if (isObject(ours) && isObject(theirs)) {
    const b = isObject(base) ? base : {};
    const out = {};
    for (const key of [...Object.keys(ours), ...Object.keys(theirs).filter((k) => !(k in ours))]) {
      const value = merge(b[key], ours[key], theirs[key], `${path}/${key}`);
      if (value !== undefined) out[key] = value;
    }
    return out;
  }
  conflicts.push(path || "/");
  return ours;
}

const oursText = readFileSync(oursPath, "utf8");
const [base, ours, theirs] = [read(basePath), read(oursPath), read(theirsPath)];
if (ours === undefined || theirs === undefined) process.exit(1);
const merged = merge(base, ours, theirs, "");
if (conflicts.length > 0) {
  console.error(`catalogue merge: both sides changed ${conflicts.slice(0, 5).join(", ")}`);
  process.exit(1);
}
const indent = /^\{\r?\n([ \t]+)/.exec(oursText)?.[1] ?? "  ";
writeFileSync(oursPath, JSON.stringify(merged, null, indent) + (oursText.endsWith("\n") ? "\n" : ""));
