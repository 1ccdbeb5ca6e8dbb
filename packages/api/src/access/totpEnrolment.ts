import { queryOptions, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { accessKeys } from "./keys";
import { listFactors } from "./mfaFactors";

export interface TotpEnrolment {
  factorId: string;
  qrCode: string;
  secret: string;
  uri: string;
}

/** "Authenticator 2026-12-14 15:04": the UTC date and time to the minute. */
export function authenticatorName(now: Date): string {
  return "Authenticator " + now.toISOString().slice(0, 16).replace("T", " ");
}

/** Clears abandoned enrolments, then starts a new one. */
export async function enrolAuthenticator(now = new Date()): Promise<TotpEnrolment> {
  const mfa = supabase().auth.mfa;
  for (const f of await listFactors()) {
    if (f.factor_type === "totp" && f.status === "unverified") {
      const { error } = await mfa.unenroll({ factorId: f.id });
      if (error) throw error;
    }
  }
  const { data, error } = await mfa.enroll({ factorType: "totp", issuer: "Velmora", friendlyName: authenticatorName(now) });
  if (error) throw error;
  return { factorId: data.id, qrCode: data.totp.qr_code, secret: data.totp.secret, uri: data.totp.uri };
}

/** Kept for the page session until its code is verified, so showing the setup again reuses it. */
export function totpEnrolmentQuery() {
  return queryOptions({ queryKey: accessKeys.totpEnrolment(), staleTime: Infinity, gcTime: Infinity, retry: false, queryFn: () => enrolAuthenticator() });
}

export function useTotpEnrolment() {
  return useQuery(totpEnrolmentQuery());
}
