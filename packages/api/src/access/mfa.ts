import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../client";
import { mfaKeys } from "./keys";

export interface Factor {
  id: string;
  factor_type: string;
  status: string;
}

export interface VerifiedMethods {
  passkeyId: string | null;
  totpId: string | null;
}

export interface TotpEnrolment {
  factorId: string;
  qrCode: string;
  secret: string;
  uri: string;
}

async function listFactors(): Promise<Factor[]> {
  const { data, error } = await supabase().auth.mfa.listFactors();
  if (error) throw error;
  return (data?.all ?? []) as Factor[];
}

export function verifiedMethods(factors: Factor[]): VerifiedMethods {
  const first = (type: string) => factors.find((f) => f.status === "verified" && f.factor_type === type)?.id ?? null;
  return { passkeyId: first("webauthn"), totpId: first("totp") };
}

export function useMfaFactors() {
  return useQuery({ queryKey: mfaKeys.factors(), staleTime: Infinity, queryFn: async () => verifiedMethods(await listFactors()) });
}

export function useMfaFactorList() {
  return useQuery({ queryKey: mfaKeys.factorList(), queryFn: async () => (await listFactors()).filter((f) => f.status === "verified") });
}

/** "Authenticator 2026-12-14 15:04": the UTC date and time to the minute. */
export function authenticatorName(now: Date): string {
  return "Authenticator " + now.toISOString().slice(0, 16).replace("T", " ");
}

/** Clears abandoned enrolments, then starts a new one; kept until its code is verified. */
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

export function useTotpEnrolment() {
  return useQuery({ queryKey: mfaKeys.totpEnroll(), staleTime: Infinity, gcTime: Infinity, retry: false, queryFn: () => enrolAuthenticator() });
}

export function useVerifyCode() {
  return useMutation({
    mutationFn: async ({ factorId, code }: { factorId: string; code: string }) => {
      const { error } = await supabase().auth.mfa.challengeAndVerify({ factorId, code });
      if (error) throw error;
    },
  });
}

/** After a second step passed every screen reloads at the new assurance level. */
export function useFinishSecondStep(): () => Promise<void> {
  const queryClient = useQueryClient();
  return () => queryClient.invalidateQueries();
}
