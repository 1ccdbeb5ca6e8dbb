import { defineConfig } from "vitest/config";

import "./vitest.shims.ts";

// Unit tests of the page: pure logic in node, hooks and components in jsdom.
// Browser tests (e2e/) and the server's integration tests have configs and stages of their own.
export default defineConfig({
  test: {
    projects: [
      {
        test: {
          name: "shared",
          include: ["packages/shared/src/**/*.test.ts"],
          environment: "node",
        },
      },
      {
        test: {
          name: "web",
          include: ["packages/api/src/**/*.test.{ts,tsx}", "packages/ui/src/**/*.test.{ts,tsx}", "app/src/**/*.test.{ts,tsx}"],
          environment: "jsdom",
        },
      },
    ],
  },
});
