// Lint of the web application's TypeScript: the import zones that keep one feature's code
// out of another's, imports that resolve (an import the resolver cannot follow would pass
// the zones unseen) and the rules of hooks. Types are tsc's job (tsc -b), so the parser
// only reads syntax.
import { readdirSync } from "node:fs";
import babelParser from "@babel/eslint-parser";
import importPlugin from "eslint-plugin-import";
import reactHooks from "eslint-plugin-react-hooks";

const here = new URL(".", import.meta.url);
const folders = (dir) =>
  readdirSync(new URL(dir, here), { withFileTypes: true })
    .filter((entry) => entry.isDirectory())
    .map((entry) => entry.name);

/** Folders of packages/api/src that every feature may use; each other folder is a feature. */
const API_SHARED = ["core", "desktop"];
const appFeatures = folders("app/src/features/");
const apiFeatures = folders("packages/api/src/").filter((name) => !API_SHARED.includes(name));

const zones = [
  // app → features → packages: the packages never reach up into the page ...
  { target: "./packages", from: "./app", message: "The packages are below the application: move what both need into a package." },
  // ... the kit and the shared package stand below the backend client ...
  { target: ["./packages/ui", "./packages/shared"], from: "./packages/api", message: "packages/ui and packages/shared never use the backend client." },
  { target: "./packages/shared", from: "./packages/ui", message: "packages/shared stands below the kit." },
  // ... a feature's screens use the packages, never the frame, routes or other screens of the app
  { target: "./app/src/features", from: "./app/src", except: ["./features"], message: "A feature uses the packages, not the application around it." },
  // no feature reaches into another: what two features need moves down into a package
  ...appFeatures.map((name) => ({
    target: `./app/src/features/${name}`,
    from: "./app/src/features",
    except: [`./${name}`],
    message: "A feature never imports another feature: move what both need into packages/ui, packages/shared or packages/api.",
  })),
  ...apiFeatures.map((name) => ({
    target: `./packages/api/src/${name}`,
    from: "./packages/api/src",
    except: [`./${name}`, ...API_SHARED.map((shared) => `./${shared}`)],
    message: "An api feature uses core/ and desktop/, never another feature's folder.",
  })),
  { target: API_SHARED.map((shared) => `./packages/api/src/${shared}`), from: apiFeatures.map((name) => `./packages/api/src/${name}`), message: "core/ and desktop/ stand below the features." },
];

export default [
  { ignores: ["**/node_modules/**", "**/dist/**", "app/src/routeTree.gen.ts"] },
  {
    files: ["app/**/*.{ts,tsx}", "packages/*/src/**/*.{ts,tsx}", "e2e/**/*.ts", "scripts/lib/*.ts"],
    languageOptions: {
      parser: babelParser,
      parserOptions: {
        requireConfigFile: false,
        babelOptions: { babelrc: false, configFile: false, presets: ["@babel/preset-typescript"] },
      },
    },
    plugins: { import: importPlugin, "react-hooks": reactHooks },
    settings: {
      "import/parsers": { "@babel/eslint-parser": [".ts", ".tsx"] },
      "import/resolver": { typescript: { project: "tsconfig.json" } },
    },
    linterOptions: { reportUnusedDisableDirectives: "off" },
    rules: {
      "import/no-unresolved": ["error", { ignore: ["\\?(url|raw|inline|worker)$"] }],
      "import/no-restricted-paths": ["error", { zones }],
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
];
