// The package's one entry: the core (client, session, the user's context), then one
// folder per feature, then the desktop host's bridge.
export * from "./core";
export { getPref, setPref } from "@velmora/shared";
export * from "./access";
export * from "./conversations";
export * from "./students";
export * from "./iep";
export * from "./posts";
export * from "./admin";
export * from "./settings";
export * from "./desktop";
