/**
 * Build settings (Vite env). Defaults point at a local velmora-server; a
 * production build sets them (see README "Web application").
 */
const env = import.meta.env as Record<string, string | undefined>;

const LOCAL_SERVER = "http://127.0.0.1:54321";

/**
 * The backend's origin: inside the desktop host, the server the host was set to
 * at start (its run-time setting, which its page policy also allows); else the
 * build setting when given; otherwise the page's own origin when a production
 * page is served over http(s) (velmora-server serves the web version beside its
 * API); otherwise (development server) the local velmora-server.
 */
export function backendUrl(
  configured: string | undefined,
  origin: string | undefined,
  development: boolean,
  fromHost: string | undefined = undefined,
): string {
  if (fromHost) return fromHost;
  if (configured) return configured;
  if (!development && origin && /^https?:\/\//.test(origin)) return origin;
  return LOCAL_SERVER;
}

/** What the desktop host's bridge says, when the page runs inside it. */
function hostBackendUrl(): string | undefined {
  const host = (globalThis as { __VELMORA__?: { backendUrl?: unknown } }).__VELMORA__;
  return typeof host?.backendUrl === "string" && host.backendUrl !== "" ? host.backendUrl : undefined;
}

export const BACKEND_URL = backendUrl(env.VITE_VELMORA_BACKEND_URL, globalThis.location?.origin, !!import.meta.env.DEV, hostBackendUrl());
/**
 * Publishable (public) key. When no key was known at build time the bundle
 * carries this placeholder, which velmora-server replaces when it serves the page.
 */
export const PUBLISHABLE_KEY_PLACEHOLDER = "__VELMORA_PUBLISHABLE_KEY__";
export const PUBLISHABLE_KEY = env.VITE_VELMORA_PUBLISHABLE_KEY || PUBLISHABLE_KEY_PLACEHOLDER;
/**
 * The service's public pages (privacy, terms, contact): by default the server the page talks
 * to, which serves its operator's pages at /privacy, /terms, /contact.
 */
export const SITE_URL = env.VITE_VELMORA_SITE_URL || BACKEND_URL;
/** The web version of the application (join links, e-mail links from the desktop): by default the same server. */
export const APP_URL = env.VITE_VELMORA_APP_URL || BACKEND_URL;

/**
 * The pages the backend's e-mail links return to with a sign-in code (sign-up's
 * confirmation lands on "/", a password reset on "/reset-password"). Only these
 * redeem a `code` parameter: elsewhere it means something else ("/join?code=" is
 * a join code) and must not be sent to the backend as a sign-in code.
 */
export const LINK_LANDINGS: readonly string[] = ["/", "/reset-password"];
export const isLinkLanding = (pathname: string): boolean => LINK_LANDINGS.includes(pathname);

/** Absolute link for e-mails: this page's own origin on the web, the hosted web version elsewhere (desktop scheme). */
export function authRedirect(path: string, origin: string | undefined = globalThis.location?.origin): string {
  return origin && /^https?:\/\//.test(origin) ? origin + path : APP_URL + path;
}
