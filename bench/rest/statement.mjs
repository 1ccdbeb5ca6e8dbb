// Reads the last statement the server executed (with its parameters) from the PostgreSQL log
// and prints it with the parameters written in as literals, for pgbench.
import { readFileSync } from "node:fs";
const log = readFileSync(process.argv[2], "utf8").split("\n");
let sql = "";
let params = "";
for (let i = 0; i < log.length; i++) {
  const m = log[i].match(/LOG:\s+(?:duration: [\d.]+ ms\s+)?execute v\d+: (.*)$/);
  if (!m) continue;
  sql = m[1];
  // continuation lines start with a tab
  for (let j = i + 1; j < log.length && log[j].startsWith("\t"); j++) sql += "\n" + log[j].slice(1);
  const p = log.slice(i + 1, i + 40).find((l) => l.includes("DETAIL:  parameters:"));
  params = p ? p.slice(p.indexOf("parameters:") + 11) : "";
}
if (!sql) throw new Error("no executed statement found in the log");
const values = {};
for (const m of params.matchAll(/\$(\d+) = (NULL|'(?:[^']|'')*')/g)) values[m[1]] = m[2];
sql = sql.replace(/\$(\d+)/g, (_, n) => values[n] ?? "NULL");
process.stdout.write(sql.trim() + ";\n");
