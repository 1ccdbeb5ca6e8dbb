import { FunctionsHttpError } from "@supabase/supabase-js";
import { supabase } from "./client";

/** An answer of a server function: `ok` and, on a refusal, a `message` meant for people. */
export interface FunctionAnswer {
  ok?: unknown;
  message?: unknown;
  [field: string]: unknown;
}

const textOf = (value: unknown): string | null => (typeof value === "string" && value.trim() !== "" ? value : null);

/** The `message` of a failed call's answer; a body that is not JSON counts as none. */
async function failureMessage(error: unknown): Promise<string | null> {
  if (!(error instanceof FunctionsHttpError)) return null;
  const response = (error as { context?: unknown }).context;
  if (!(response instanceof Response)) return null;
  try {
    const body = (await response.clone().json()) as unknown;
    return body && typeof body === "object" ? textOf((body as FunctionAnswer).message) : null;
  } catch {
    return null;
  }
}

/**
 * Calls a server function with a JSON body. A failed call, or an answer whose `ok` is not
 * true, fails with the service's own `message` when it gives one, else with `fallback`, so
 * the screen always has a text meant for people.
 */
export async function callFunction<T extends FunctionAnswer>(name: string, body: Record<string, unknown>, fallback: string): Promise<T> {
  const { data, error } = await supabase().functions.invoke<T>(name, { body });
  if (error) throw new Error((await failureMessage(error)) ?? fallback);
  if (!data || typeof data !== "object" || data.ok !== true) throw new Error(textOf(data && typeof data === "object" ? data.message : null) ?? fallback);
  return data;
}
