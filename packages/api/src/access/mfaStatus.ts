import type { AuthMFAGetAuthenticatorAssuranceLevelResponse } from "@supabase/supabase-js";
import { keepPreviousData, queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { useAuth } from "../core/auth";
import { supabase } from "../core/client";
import { accessKeys } from "./keys";

export type AssuranceLevels = NonNullable<AuthMFAGetAuthenticatorAssuranceLevelResponse["data"]>;

export async function fetchAssuranceLevel(): Promise<AssuranceLevels> {
  const { data, error } = await supabase().auth.mfa.getAuthenticatorAssuranceLevel();
  if (error) throw error;
  return data;
}

/**
 * The session's assurance level. The access token is part of the key so a
 * stepped-up session reads afresh; the previous level stays visible meanwhile.
 * The key lives only in memory — the cache is never persisted.
 */
export function mfaStatusQuery(userId: string | undefined, accessToken: string | undefined) {
  return queryOptions({
    queryKey: accessKeys.assuranceOf(userId, accessToken),
    queryFn: accessToken ? fetchAssuranceLevel : skipToken,
    placeholderData: keepPreviousData,
  });
}

export function useMfaStatus() {
  const { session } = useAuth();
  return useQuery(mfaStatusQuery(session?.user.id, session?.access_token));
}
