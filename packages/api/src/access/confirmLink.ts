export type LinkKind = "signup" | "recovery" | "magiclink" | "email_change" | "invite";

const KINDS: readonly LinkKind[] = ["signup", "recovery", "magiclink", "email_change", "invite"];

export function linkKind(type: string | null | undefined): LinkKind {
  return KINDS.includes(type as LinkKind) ? (type as LinkKind) : "signup";
}

export interface AcceptedLink {
  href: string;
  kind: LinkKind;
}

/**
 * A confirmation page only forwards to the backend's own verification
 * address; anything else could send the visitor somewhere we do not control.
 */
export function acceptVerifyLink(next: string | null | undefined, backendUrl: string): AcceptedLink | null {
  if (!next) return null;
  let url: URL;
  let backend: URL;
  try {
    url = new URL(next);
    backend = new URL(backendUrl);
  } catch {
    return null;
  }
  if (url.origin !== backend.origin || url.pathname !== "/auth/v1/verify") return null;
  return { href: url.href, kind: linkKind(url.searchParams.get("type")) };
}
