import { splitList } from "@velmora/shared";
import { APP_URL } from "../core/config";
import type { StaffInviteResult } from "./types";

/** The addresses of the typed list; the service checks each one and the organization's domains. */
export function parseAddressList(text: string): string[] {
  return splitList(text);
}

/** "ana@school.org: <link> (code ABCD2345)" for each invited address, to share by hand. */
export function joinLinkLines(results: readonly StaffInviteResult[], appUrl: string = APP_URL): string[] {
  return results.filter((r) => r.status === "invited" && r.code).map((r) => `${r.email}: ${appUrl}/join?code=${encodeURIComponent(r.code!)} (code ${r.code})`);
}
