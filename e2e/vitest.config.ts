import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import "../vitest.shims.ts";

// Every browser suite: Debian Chromium driven by playwright-core, one file at a time. A
// feature's suites are the *.e2e.ts files of its folder here; the page-wide ones
// (gallery, start page) are *.test.ts. Those that need a backend start a throwaway
// velmora-server through server.ts.
export default defineConfig({
  root: fileURLToPath(new URL("..", import.meta.url)),
  test: {
    include: ["e2e/**/*.e2e.ts", "e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 90_000,
    hookTimeout: 180_000,
    fileParallelism: false,
    // a failed test runs once more: these wait on real servers and a browser on small CI machines;
    // the report lists every retry, so a flaky test stays visible
    retry: 1,
  },
});
