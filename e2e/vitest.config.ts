import { defineConfig } from "vitest/config";
import "../vitest.shims.ts";

// Browser tests: Debian Chromium driven by playwright-core, one file at a time.
export default defineConfig({
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 180_000,
    fileParallelism: false,
  },
});
