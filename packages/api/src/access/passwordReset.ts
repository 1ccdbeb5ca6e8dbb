import { supabase } from "../core/client";
import { authRedirect } from "../core/config";

/** Answers the backend's error, or null; the same whether or not the address has an account. */
export async function sendPasswordReset(email: string): Promise<unknown> {
  const { error } = await supabase().auth.resetPasswordForEmail(email.trim(), { redirectTo: authRedirect("/reset-password") });
  return error;
}

export async function updatePassword(password: string): Promise<unknown> {
  const { error } = await supabase().auth.updateUser({ password });
  return error;
}
