import { queryOptions, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { accessKeys } from "./keys";

export interface Factor {
  id: string;
  factor_type: string;
  status: string;
}

export interface VerifiedMethods {
  passkeyId: string | null;
  totpId: string | null;
}

export async function listFactors(): Promise<Factor[]> {
  const { data, error } = await supabase().auth.mfa.listFactors();
  if (error) throw error;
  return (data?.all ?? []) as Factor[];
}

export function verifiedMethods(factors: Factor[]): VerifiedMethods {
  const first = (type: string) => factors.find((f) => f.status === "verified" && f.factor_type === type)?.id ?? null;
  return { passkeyId: first("webauthn"), totpId: first("totp") };
}

/** Read once per page session: the methods change only through this page, which invalidates them. */
export function mfaFactorsQuery() {
  return queryOptions({ queryKey: accessKeys.factors(), staleTime: Infinity, queryFn: async () => verifiedMethods(await listFactors()) });
}

export function useMfaFactors() {
  return useQuery(mfaFactorsQuery());
}

export function mfaFactorListQuery() {
  return queryOptions({ queryKey: accessKeys.factorList(), queryFn: async () => (await listFactors()).filter((f) => f.status === "verified") });
}

export function useMfaFactorList() {
  return useQuery(mfaFactorListQuery());
}
