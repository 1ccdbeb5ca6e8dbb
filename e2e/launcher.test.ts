import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { REPO, startTestServer } from "../scripts/lib/test-server.ts";

// The launcher's port handling, against a stand-in for velmora-server that plays the
// server's part: keys per data directory, and a start that either serves or finds its
// port held by another server, which answers the health check but not our key.
const STAND_IN = `#!/usr/bin/env node
const { appendFileSync, existsSync, mkdirSync, readFileSync } = require("node:fs");
const { createServer } = require("node:http");
const dir = process.env.VELMORA_DATA_DIR;
mkdirSync(dir, { recursive: true });
const key = "pk-" + dir.replace(/\\W/g, "");
if (process.argv[2] === "keys") {
  console.log("VELMORA_PUBLISHABLE_KEY=" + key + "\\nVELMORA_SERVICE_KEY=sk\\nVELMORA_JWT_SECRET=" + "s".repeat(32));
  process.exit(0);
}
const listen = process.env.VELMORA_LISTEN;
const port = Number(listen.split(":").pop());
const log = dir + "/starts";
const previous = existsSync(log) ? readFileSync(log, "utf8").split("\\n").filter(Boolean).length : 0;
appendFileSync(log, port + "\\n");
if (process.env.STAND_IN_FAIL) {
  console.error("velmora-server: migration failed: broken");
  process.exit(1);
}
const taken = previous < Number(process.env.STAND_IN_TAKEN_STARTS ?? 0);
const server = createServer((req, res) => {
  if (req.url === "/health") return res.writeHead(200).end("{}");
  const ours = !taken && req.headers.apikey === key;
  res.writeHead(req.url === "/auth/v1/settings" && ours ? 200 : 401).end("{}");
});
const lost = () => {
  console.error("velmora-server: cannot listen on " + listen + ": Address already in use");
  process.exit(1);
};
server.on("error", lost);
server.listen(port, "127.0.0.1", () => {
  if (!taken) return;
  // another server holds the port: ours gives up after a while, as velmora-server does
  setTimeout(lost, 700);
});
process.on("SIGTERM", () => process.exit(0));
`;

let dir: string;
let savedBin: string | undefined;

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "velmora-launcher-"));
  const bin = join(dir, "velmora-server");
  writeFileSync(bin, STAND_IN);
  chmodSync(bin, 0o755);
  savedBin = process.env.VELMORA_SERVER_BIN;
  process.env.VELMORA_SERVER_BIN = bin;
});

afterAll(() => {
  if (savedBin === undefined) delete process.env.VELMORA_SERVER_BIN;
  else process.env.VELMORA_SERVER_BIN = savedBin;
  rmSync(dir, { recursive: true, force: true });
});

describe("the throwaway-server launcher", () => {
  it.each([
    ["a free port", 0],
    ["a port held by another server, twice", 2],
  ])("on %s answers the server it started, at the port that server bound", async (_case, takenStarts) => {
    const server = await startTestServer({ settings: { STAND_IN_TAKEN_STARTS: String(takenStarts) } });
    try {
      const ports = readFileSync(join(server.dataDir, "starts"), "utf8").trim().split("\n");
      expect(ports).toHaveLength(takenStarts + 1);
      expect(server.url).toBe(`http://127.0.0.1:${ports.at(-1)}`);
      expect((await fetch(`${server.url}/auth/v1/settings`, { headers: { apikey: server.publishableKey } })).status).toBe(200);
    } finally {
      await server.stop();
    }
    expect(existsSync(server.dataDir)).toBe(false);
  });

  it("in the shell stages (test-server.sh) retries a taken port the same way and cleans up at exit", () => {
    const script = `. scripts/lib/test-server.sh
velmora_test_server_start
echo "dir=$VELMORA_TEST_SERVER_DIR"
echo "url=$VELMORA_URL"
echo "ports=$(paste -sd, "$VELMORA_TEST_SERVER_DIR/data/starts")"
curl -fsS -o /dev/null -w "key=%{http_code}\\n" -H "apikey: $VELMORA_PUBLISHABLE_KEY" "$VELMORA_URL/auth/v1/settings"`;
    const out = execFileSync("bash", ["-euo", "pipefail", "-c", script], { cwd: REPO, encoding: "utf8", env: { ...process.env, STAND_IN_TAKEN_STARTS: "2" }, stdio: ["ignore", "pipe", "ignore"] });
    const said = Object.fromEntries(out.trim().split("\n").map((line) => line.split(/=(.*)/).slice(0, 2)));
    const ports = said.ports!.split(",");
    expect(ports).toHaveLength(3);
    expect(said.url).toBe(`http://127.0.0.1:${ports[2]}`);
    expect(said.key).toBe("200");
    expect(existsSync(said.dir!)).toBe(false);
  });

  it("reports a server that fails for another reason, with its output, and leaves nothing behind", async () => {
    const before = new Set(readdirSync(tmpdir()));
    await expect(startTestServer({ name: "velmora-launcher-failing", settings: { STAND_IN_FAIL: "1" } })).rejects.toThrow(/migration failed: broken/);
    expect(readdirSync(tmpdir()).filter((n) => !before.has(n) && n.startsWith("velmora-launcher-failing"))).toEqual([]);
  });
});
