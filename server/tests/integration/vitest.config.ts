import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import "../../../vitest.shims.ts";

// Integration tests of velmora-server through the official client library: one server on a
// throwaway data directory for the whole run (global-setup.ts), shared by every file.
const here = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig({
  root: here,
  test: {
    include: ["**/*.test.ts"],
    exclude: ["**/node_modules/**"],
    environment: "node",
    globalSetup: ["./global-setup.ts"],
    // supabase-js needs a WebSocket constructor; Node 20 has one behind this flag.
    execArgv: ["--experimental-websocket"],
    testTimeout: 30_000,
    // These tests wait on real processes (PostgreSQL restarts, Apertium, mail and job timers)
    // on small shared machines; a test that fails once is run again, and the report says so.
    retry: 1,
    hookTimeout: 120_000,
  },
});
