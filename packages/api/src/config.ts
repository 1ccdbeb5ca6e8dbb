/**
 * Build settings (Vite env). Defaults point at a local velmora-server; a
 * production build sets them (see README "Web application").
 */
const env = import.meta.env as Record<string, string | undefined>;

export const BACKEND_URL = env.VITE_VELMORA_BACKEND_URL || "http://127.0.0.1:54321";
/**
 * Publishable (public) key. When no key was known at build time the bundle
 * carries this placeholder, which velmora-server replaces when it serves the page.
 */
export const PUBLISHABLE_KEY_PLACEHOLDER = "__VELMORA_PUBLISHABLE_KEY__";
export const PUBLISHABLE_KEY = env.VITE_VELMORA_PUBLISHABLE_KEY || PUBLISHABLE_KEY_PLACEHOLDER;
/** The product's public web site (privacy, terms, contact pages). */
export const SITE_URL = env.VITE_VELMORA_SITE_URL || "http://127.0.0.1:54321";
/** The hosted web version of the application (join links, e-mail links from the desktop). */
export const APP_URL = env.VITE_VELMORA_APP_URL || "http://127.0.0.1:54321";

/** Absolute link for e-mails: this page's own origin on the web, the hosted web version elsewhere (desktop scheme). */
export function authRedirect(path: string, origin: string | undefined = globalThis.location?.origin): string {
  return origin && /^https?:\/\//.test(origin) ? origin + path : APP_URL + path;
}
