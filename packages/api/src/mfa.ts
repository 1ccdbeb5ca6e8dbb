import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { useAuth } from "./auth";
import { supabase } from "./client";

/**
 * The session's assurance level. The access token is part of the key so a
 * stepped-up session reads afresh; the previous level stays visible meanwhile.
 * The key lives only in memory — the cache is never persisted.
 */
export function useMfaStatus() {
  const { session } = useAuth();
  return useQuery({
    queryKey: ["mfa", session?.user.id, session?.access_token],
    enabled: !!session,
    placeholderData: keepPreviousData,
    queryFn: async () => {
      const { data, error } = await supabase().auth.mfa.getAuthenticatorAssuranceLevel();
      if (error) throw error;
      return data;
    },
  });
}
