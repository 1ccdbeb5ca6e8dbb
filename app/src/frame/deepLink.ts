/** Paths never remembered as a deep link. */
export const REDIRECT_EXEMPT = ["/sign-in", "/sign-up", "/onboarding", "/reset-password", "/join", "/confirm"] as const;

/** The link to replay once the user is fully set up: the first path and its query, unless "/" or exempt. */
export function rememberDeepLink(pathname: string, search: string): string | null {
  const path = pathname.length > 1 ? pathname.replace(/\/+$/, "") : pathname;
  if (path === "/" || path === "" || (REDIRECT_EXEMPT as readonly string[]).includes(path)) return null;
  return path + search;
}

export interface ReplayPlan {
  /** Open first: the remembered link (once per page). */
  link: string | null;
  /** Whether to look for a pending join code afterwards (it replaces the link). */
  checkJoinCode: boolean;
}

/**
 * Runs each time "fully set up" turns true. The remembered link is handed out
 * once; the join code is looked at every time.
 */
export class DeepLinkReplay {
  private remembered: string | null;

  constructor(initial: string | null) {
    this.remembered = initial;
  }

  onFullySetUp(): ReplayPlan {
    const link = this.remembered;
    this.remembered = null;
    return { link, checkJoinCode: true };
  }

  get pending(): string | null {
    return this.remembered;
  }
}

export const joinPath = (code: string) => `/join?code=${encodeURIComponent(code)}`;
