import { supabase } from "../core/client";
import { authRedirect } from "../core/config";

export type IntendedRole = "family" | "district" | "staff";

export function intendedRoleFor(as: string | null | undefined): IntendedRole {
  return as === "family" || as === "district" ? as : "staff";
}

export interface SignUpRequest {
  fullName: string;
  email: string;
  password: string;
  language: string;
  as: string | null | undefined;
}

export interface SignUpOutcome {
  error: unknown;
  /** False when the address must be confirmed before a session exists. */
  signedIn: boolean;
}

export async function signUp(r: SignUpRequest): Promise<SignUpOutcome> {
  const { data, error } = await supabase().auth.signUp({
    email: r.email.trim(),
    password: r.password,
    options: {
      emailRedirectTo: authRedirect("/"),
      data: {
        full_name: r.fullName.trim(),
        preferred_language: r.language,
        intended_role: intendedRoleFor(r.as),
        age_confirmed: true,
      },
    },
  });
  return { error, signedIn: !error && !!data.session };
}
