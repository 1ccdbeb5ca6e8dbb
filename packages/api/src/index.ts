export * from "./config";
export * from "./client";
export * from "./errors";
export * from "./queryClient";
export * from "./auth";
export * from "./me";
export * from "./mfa";
export * from "./conversations";
export { getPref, setPref } from "@velmora/shared";
