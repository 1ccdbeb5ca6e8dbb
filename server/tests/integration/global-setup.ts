import type { TestProject } from "vitest/node";
import { startServer, type ServerInfo } from "./server.ts";

declare module "vitest" {
  export interface ProvidedContext {
    velmora: ServerInfo;
  }
}

// One server for the whole run; every test file reaches it through helpers.ts.
export default async function setup(project: TestProject) {
  const server = await startServer();
  const { stop, ...info } = server;
  project.provide("velmora", info);
  return stop;
}
