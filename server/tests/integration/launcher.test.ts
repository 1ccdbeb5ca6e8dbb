// Servers started at the same moment, through both launchers: each listens on a port the
// system picked for it (port 0), the launcher reports that port from the ready line, and what
// the server derives from its address (the page policy) names that port too.
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { startTestServer } from "../../../scripts/lib/test-server.ts";
import { launchServer } from "./own_server.ts";

const web = join(fileURLToPath(new URL(".", import.meta.url)), "fixtures/web");

describe("throwaway servers started at once", () => {
  it("each get a port of their own, and the launcher answers the server it started", { timeout: 240_000 }, async () => {
    const settled = await Promise.allSettled([
      startTestServer({ name: "velmora-it-twin", settings: { VELMORA_WEB_DIR: web } }),
      startTestServer({ name: "velmora-it-twin", settings: { VELMORA_WEB_DIR: web } }),
      launchServer({ settings: { VELMORA_WEB_DIR: web } }),
    ]);
    const servers = settled.flatMap((s) => (s.status === "fulfilled" ? [s.value] : []));
    try {
      for (const s of settled) if (s.status === "rejected") throw s.reason;
      const ports = servers.map((s) => new URL(s.url).port);
      expect(new Set(ports).size).toBe(servers.length);
      for (const [i, s] of servers.entries()) {
        const other = servers[(i + 1) % servers.length]!;
        const settings = (key: string) => fetch(`${s.url}/auth/v1/settings`, { headers: { apikey: key } });
        expect((await settings(s.publishableKey)).status).toBe(200);
        expect((await settings(other.publishableKey)).status).toBe(401);
        const page = await fetch(`${s.url}/`);
        expect(page.status).toBe(200);
        expect(page.headers.get("content-security-policy")).toContain(`connect-src 'self' ${s.url} ws://127.0.0.1:${ports[i]};`);
      }
    } finally {
      await Promise.all(servers.map((s) => s.stop()));
    }
  });
});
