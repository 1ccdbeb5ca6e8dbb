import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { tanstackRouter } from "@tanstack/router-plugin/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, loadEnv, type Plugin } from "vite";

const root = fileURLToPath(new URL("..", import.meta.url));

/**
 * The publishable key is public, so it may be built in. Without a setting the
 * local velmora-server is asked for it; failing that the bundle keeps a
 * placeholder that velmora-server substitutes when it serves the page.
 */
function publishableKey(env: Record<string, string>): string | undefined {
  if (env.VITE_VELMORA_PUBLISHABLE_KEY) return env.VITE_VELMORA_PUBLISHABLE_KEY;
  const server = `${root}build/server/velmora-server`;
  if (!existsSync(server) || !process.env.VELMORA_DATA_DIR) return undefined;
  try {
    const out = execFileSync(server, ["keys"], { encoding: "utf8", timeout: 10_000, stdio: ["ignore", "pipe", "ignore"] });
    return /PUBLISHABLE_KEY=(\S+)/.exec(out)?.[1];
  } catch {
    return undefined; // an older server without the command: keep the placeholder
  }
}

/** The start page preloads its stylesheet (the font faces) as well as linking it. */
function preloadStylesheet(): Plugin {
  return {
    name: "velmora-preload-stylesheet",
    enforce: "post",
    transformIndexHtml: {
      order: "post",
      handler: (html) => html.replace(/<link rel="stylesheet"( crossorigin)? href="([^"]+)">/g, '<link rel="preload" as="style"$1 href="$2">\n    $&'),
    },
  };
}

export default defineConfig(({ mode }) => {
  const env = loadEnv(mode, process.cwd(), "VITE_");
  const key = publishableKey(env);
  return {
    plugins: [
      tanstackRouter({ target: "react", autoCodeSplitting: true, routesDirectory: "src/routes", generatedRouteTree: "src/routeTree.gen.ts", quoteStyle: "double" }),
      react(),
      preloadStylesheet(),
    ],
    define: key ? { "import.meta.env.VITE_VELMORA_PUBLISHABLE_KEY": JSON.stringify(key) } : {},
    server: { port: 8081, strictPort: true },
    preview: { port: 8081 },
    build: {
      // the gallery build is for the browser tests only and never ships
      outDir: mode === "gallery" ? "node_modules/.velmora-gallery" : "dist",
      emptyOutDir: true,
      // the host's policy allows no inline script
      modulePreload: { polyfill: false },
      assetsInlineLimit: 0,
    },
  };
});
