import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { REPO, startTestServer } from "../scripts/lib/test-server.ts";

// The launcher's port handling, against a stand-in for velmora-server that plays the
// server's part: keys per data directory, a listen on port 0 that the system fills in, and a
// ready line naming the bound port; or a start that fails.
const STAND_IN = `#!/usr/bin/env node
const { appendFileSync, mkdirSync } = require("node:fs");
const { createServer } = require("node:http");
const dir = process.env.VELMORA_DATA_DIR;
mkdirSync(dir, { recursive: true });
const key = "pk-" + dir.replace(/\\W/g, "");
if (process.argv[2] === "keys") {
  console.log("VELMORA_PUBLISHABLE_KEY=" + key + "\\nVELMORA_SERVICE_KEY=sk\\nVELMORA_JWT_SECRET=" + "s".repeat(32));
  process.exit(0);
}
const [host, port] = process.env.VELMORA_LISTEN.split(":");
appendFileSync(dir + "/listen", process.env.VELMORA_LISTEN + "\\n");
if (process.env.STAND_IN_FAIL) {
  console.error("velmora-server: migration failed: broken");
  process.exit(1);
}
const server = createServer((req, res) => {
  if (req.url === "/health") return res.writeHead(200).end("{}");
  res.writeHead(req.url === "/auth/v1/settings" && req.headers.apikey === key ? 200 : 401).end("{}");
});
server.listen(Number(port), host, () => {
  const bound = server.address().port;
  appendFileSync(dir + "/bound", bound + "\\n");
  console.log("velmora-server listening on " + host + ":" + bound + " (http://" + host + ":" + bound + ")");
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
  it("starts the server on port 0 and answers it at the port its ready line names", async () => {
    let readyAt = "";
    const server = await startTestServer({ whenReady: ({ url }) => (readyAt = url) });
    try {
      expect(readFileSync(join(server.dataDir, "listen"), "utf8")).toBe("127.0.0.1:0\n");
      const bound = readFileSync(join(server.dataDir, "bound"), "utf8").trim();
      expect(server.url).toBe(`http://127.0.0.1:${bound}`);
      expect(readyAt).toBe(server.url);
      expect((await fetch(`${server.url}/auth/v1/settings`, { headers: { apikey: server.publishableKey } })).status).toBe(200);
    } finally {
      await server.stop();
    }
    expect(existsSync(server.dataDir)).toBe(false);
  });

  it("gives servers started at once a port each, and each its own", async () => {
    const servers = await Promise.all([startTestServer(), startTestServer(), startTestServer()]);
    try {
      expect(new Set(servers.map((s) => s.url)).size).toBe(3);
      for (const [i, s] of servers.entries()) {
        const other = servers[(i + 1) % servers.length]!;
        expect((await fetch(`${s.url}/auth/v1/settings`, { headers: { apikey: s.publishableKey } })).status).toBe(200);
        expect((await fetch(`${s.url}/auth/v1/settings`, { headers: { apikey: other.publishableKey } })).status).toBe(401);
      }
    } finally {
      await Promise.all(servers.map((s) => s.stop()));
    }
  });

  it("in the shell stages (test-server.sh) reads the port the same way and cleans up at exit", () => {
    const script = `. scripts/lib/test-server.sh
velmora_test_server_start
echo "dir=$VELMORA_TEST_SERVER_DIR"
echo "url=$VELMORA_URL"
echo "listen=$(cat "$VELMORA_TEST_SERVER_DIR/data/listen")"
echo "bound=$(cat "$VELMORA_TEST_SERVER_DIR/data/bound")"
curl -fsS -o /dev/null -w "key=%{http_code}\\n" -H "apikey: $VELMORA_PUBLISHABLE_KEY" "$VELMORA_URL/auth/v1/settings"`;
    const out = execFileSync("bash", ["-euo", "pipefail", "-c", script], { cwd: REPO, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    const said = Object.fromEntries(out.trim().split("\n").map((line) => line.split(/=(.*)/).slice(0, 2)));
    expect(said.listen).toBe("127.0.0.1:0");
    expect(said.url).toBe(`http://127.0.0.1:${said.bound}`);
    expect(said.key).toBe("200");
    expect(existsSync(said.dir!)).toBe(false);
  });

  it("reports a server that fails for another reason, with its output, and leaves nothing behind", async () => {
    const before = new Set(readdirSync(tmpdir()));
    await expect(startTestServer({ name: "velmora-launcher-failing", settings: { STAND_IN_FAIL: "1" } })).rejects.toThrow(/migration failed: broken/);
    expect(readdirSync(tmpdir()).filter((n) => !before.has(n) && n.startsWith("velmora-launcher-failing"))).toEqual([]);
  });
});
