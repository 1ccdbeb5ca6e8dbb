export * from "./config";
export * from "./client";
export * from "./errors";
export * from "./queryClient";
export * from "./auth";
export * from "./keys";
export * from "./me";
