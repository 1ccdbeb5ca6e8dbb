import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import { defineConfig } from "vite";

// The React plugin is installed with the application; use that same copy.
const fromApp = createRequire(new URL("../../../app/package.json", import.meta.url));
const { default: react } = await import(pathToFileURL(fromApp.resolve("@vitejs/plugin-react")).href);

export default defineConfig({ plugins: [react()], build: { modulePreload: { polyfill: false } } });
