import type { Session, User } from "@supabase/supabase-js";
import { useQueryClient } from "@tanstack/react-query";
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { supabase } from "./client";

export interface AuthState {
  session: Session | null;
  user: User | null;
  loading: boolean;
}

const AuthContext = createContext<AuthState>({ session: null, user: null, loading: true });

/** The last user before the first answer about the stored session. */
export const UNKNOWN_USER = Symbol("unknown user");
const UNKNOWN = UNKNOWN_USER;

/**
 * Whether a change of signed-in user must drop every cached entry: a token
 * refresh keeps the user, signing out or in as someone else does not.
 */
export function isUserChange(last: string | null | typeof UNKNOWN, next: string | null): boolean {
  return last !== UNKNOWN && last !== next;
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const queryClient = useQueryClient();
  const [state, setState] = useState<AuthState>({ session: null, user: null, loading: true });

  useEffect(() => {
    let lastUserId: string | null | typeof UNKNOWN = UNKNOWN;
    let active = true;
    const auth = supabase().auth;

    const settle = (session: Session | null) => {
      // an auth event may already have answered; never go back to an older session
      if (!active || lastUserId !== UNKNOWN) return;
      lastUserId = session?.user.id ?? null;
      setState({ session, user: session?.user ?? null, loading: false });
    };
    auth.getSession().then(
      ({ data }) => settle(data.session),
      // an unreadable stored session counts as signed out rather than loading forever
      () => settle(null),
    );

    const { data } = auth.onAuthStateChange((_event, session) => {
      const nextUserId = session?.user.id ?? null;
      if (isUserChange(lastUserId, nextUserId)) queryClient.clear();
      lastUserId = nextUserId;
      setState({ session, user: session?.user ?? null, loading: false });
    });

    return () => {
      active = false;
      data.subscription.unsubscribe();
    };
  }, [queryClient]);

  return <AuthContext.Provider value={state}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthState {
  return useContext(AuthContext);
}

export function useSignOut(): () => Promise<unknown> {
  return () => supabase().auth.signOut();
}
