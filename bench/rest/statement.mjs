// Reads the last statement the server executed (with its parameters) from the PostgreSQL log
// and prints it for pgbench.
//
//   node statement.mjs LOG                  the parameters written in as literals
//   node statement.mjs LOG --variables OUT  the parameters as pgbench variables (:v1, :v2 …),
//                                           their values written to OUT as NUL-separated
//                                           name=value pairs for pgbench's -D
//
// With --variables and `pgbench -M prepared`, PostgreSQL receives the statement exactly as
// the server sends it: prepared once per connection, its values bound as parameters and
// planned for them, never a plan made once for values pasted into the text.
import { readFileSync, writeFileSync } from "node:fs";
const [logFile, flag, variablesFile] = process.argv.slice(2);
const log = readFileSync(logFile, "utf8").split("\n");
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
if (flag === "--variables") {
  if (!variablesFile) throw new Error("--variables needs a file to write");
  // pgbench cannot define a NULL variable: a NULL stays in the text, as the server's own
  // statement would read with it
  const defined = Object.entries(values).filter(([, v]) => v !== "NULL");
  writeFileSync(variablesFile, defined.map(([n, v]) => `v${n}=${v.slice(1, -1).replaceAll("''", "'")}\0`).join(""));
  sql = sql.replace(/\$(\d+)/g, (_, n) => (values[n] && values[n] !== "NULL" ? `:v${n}` : "NULL"));
} else {
  sql = sql.replace(/\$(\d+)/g, (_, n) => values[n] ?? "NULL");
}
process.stdout.write(sql.trim() + ";\n");
