import { supabase } from "../core/client";

/** Answers the backend's error, or null: a new session moves the frame on by itself. */
export async function signInWithPassword(email: string, password: string): Promise<unknown> {
  const { error } = await supabase().auth.signInWithPassword({ email: email.trim(), password });
  return error;
}
