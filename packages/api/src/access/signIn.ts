import { supabase } from "../client";
import { authRedirect } from "../config";

/** Each call answers with the backend's error, or null. */
export async function signInWithPassword(email: string, password: string): Promise<unknown> {
  const { error } = await supabase().auth.signInWithPassword({ email: email.trim(), password });
  return error;
}

export async function sendPasswordReset(email: string): Promise<unknown> {
  const { error } = await supabase().auth.resetPasswordForEmail(email.trim(), { redirectTo: authRedirect("/reset-password") });
  return error;
}

export async function updatePassword(password: string): Promise<unknown> {
  const { error } = await supabase().auth.updateUser({ password });
  return error;
}
