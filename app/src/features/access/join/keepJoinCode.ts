export interface FrameView {
  ready: boolean;
  signedIn: boolean;
  fullySetUp: boolean;
}

/**
 * The code of a join link that the guard is about to send on to onboarding
 * (signed in, not yet set up); null when the join page itself will use it.
 */
export function joinCodeToKeep(frame: FrameView, pathname: string, search: Record<string, unknown>): string | null {
  const code = search.code;
  const text = typeof code === "string" ? code : typeof code === "number" ? String(code) : "";
  if (!frame.ready || !frame.signedIn || frame.fullySetUp || pathname !== "/join" || !text) return null;
  return text;
}
