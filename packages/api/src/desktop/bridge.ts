// The page's side of the desktop host: detects the host's script bridge and wraps its two
// commands. A failed command never reaches the user as an error: notifications and outside
// links are extras, never the record.

type HostCommand = "notify" | "open_external";

interface HostBridge {
  invoke(command: HostCommand, args: Record<string, unknown>): Promise<unknown>;
  /** The server the host was set to at start (read by core/config). */
  readonly backendUrl?: string;
}

declare global {
  interface Window {
    __VELMORA__?: HostBridge;
  }
}

function bridge(): HostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VELMORA__;
}

/** True exactly when the page runs inside the desktop host. */
export function isDesktopApp(): boolean {
  return bridge() !== undefined;
}

export async function invokeHost(command: HostCommand, args: Record<string, unknown>): Promise<void> {
  const host = bridge();
  if (!host) throw new Error("not running in the desktop host");
  await host.invoke(command, args);
}

function openInNewTab(url: string): void {
  try {
    window.open(url, "_blank", "noopener,noreferrer");
  } catch {
    // the browser refused; nothing to tell the user
  }
}

/**
 * Opens a URL outside the application: the system browser or mail program. When the host
 * refuses, the page asks for a new window itself, which the host's navigation guard
 * still gets to judge, rather than leave the click without effect.
 */
export function openExternal(url: string): void {
  if (isDesktopApp()) {
    invokeHost("open_external", { url }).catch(() => openInNewTab(url));
    return;
  }
  openInNewTab(url);
}

/**
 * Hands an address of another program (an otpauth: link) to the system: through the host
 * inside it, by navigating in a browser. Rejects when the host refuses it, so the caller
 * can offer another way.
 */
export async function openWithSystem(url: string): Promise<void> {
  if (isDesktopApp()) {
    await invokeHost("open_external", { url });
    return;
  }
  window.location.href = url;
}

/** Raises a desktop notification in the host; does nothing in a browser. */
export function desktopNotify(title: string, body: string): void {
  if (!isDesktopApp()) return;
  invokeHost("notify", { title, body }).catch(() => {});
}

/** Opens a checkout, payout or file link: outside in the host, in this tab in a browser. */
export function openPaymentPage(url: string): void {
  if (isDesktopApp()) {
    openExternal(url);
    return;
  }
  window.location.assign(url);
}

export const canPurchaseHere = true;
