import { SITE_URL } from "@velmora/api";

interface HostBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
}

/** Opens an address in the system browser: through the desktop host when there is one, else a new tab. */
export function openExternal(url: string): void {
  const host = (window as unknown as { __VELMORA__?: HostBridge }).__VELMORA__;
  if (host) {
    void host.invoke("open_external", { url }).catch(() => window.open(url, "_blank", "noopener,noreferrer"));
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

export const sitePage = (path: "/privacy" | "/terms" | "/contact" | "/district-terms") => SITE_URL + path;
