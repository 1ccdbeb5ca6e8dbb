import { defineConfig } from "vitest/config";
import "../../vitest.shims.ts";

// Getting-in flows against a real velmora-server; run by their own test stage,
// so the page's general browser suite leaves them out (they are not *.test.ts).
export default defineConfig({
  test: {
    include: ["e2e/access/**/*.e2e.ts"],
    environment: "node",
    testTimeout: 90_000,
    hookTimeout: 180_000,
    fileParallelism: false,
  },
});
