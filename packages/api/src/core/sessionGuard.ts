import { isAuthRetryableFetchError, type AuthError, type Session } from "@supabase/supabase-js";

/** The part of the auth client the guard needs (a fake one in tests). */
export interface GuardedAuth {
  refreshSession(): Promise<{ data: { session: Session | null }; error: AuthError | null }>;
  signOut(options: { scope: "local" }): Promise<unknown>;
}

/**
 * Whether an answer says the session itself was refused. The auth service's own answers are
 * left out: a refused refresh is the guard's verdict, not a reason to start another check.
 */
export function refusesSession(url: string, status: number): boolean {
  return status === 401 && !/\/auth\/v1\//.test(url);
}

/**
 * Ends the page's session when the backend no longer accepts it. A data call answered 401
 * means the access token was refused: it expired between refreshes, or the backend ended
 * the session (a paused member, a deleted account). One refresh tells them apart; when it
 * is refused too, the page signs out locally and the frame shows the signed-out screens at
 * once instead of a screen full of errors. A refresh that could not reach the service
 * (offline) proves nothing, so the session stays.
 *
 * Several calls refused together share one check.
 */
export function createSessionGuard(auth: () => GuardedAuth): (url: string, status: number) => Promise<void> {
  let running: Promise<void> | null = null;
  const check = async () => {
    const { data, error } = await auth().refreshSession();
    if (error ? isAuthRetryableFetchError(error) : data.session) return;
    await auth().signOut({ scope: "local" });
  };
  return (url, status) => {
    if (!refusesSession(url, status)) return Promise.resolve();
    running ??= check()
      .catch(() => undefined)
      .finally(() => {
        running = null;
      });
    return running;
  };
}

/**
 * The client's fetch: the page's own `fetch` (looked up at each call, so a replaced global
 * is used), with every answer shown to the session guard. The guard runs beside the call:
 * the caller gets its answer (and its error) as it came.
 */
export function guardedFetch(guard: (url: string, status: number) => Promise<void>): typeof fetch {
  return async (input, init) => {
    const response = await globalThis.fetch(input, init);
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    void guard(url, response.status);
    return response;
  };
}
