import { useMutation } from "@tanstack/react-query";
import { supabase } from "../core/client";
import type { AssistAnswer, AssistRequest } from "./types";

export const ASSIST_FAILED_MESSAGE = "The assistant couldn’t respond. Please try again.";

const FAILED: AssistAnswer = { ok: false, reason: "failed", message: ASSIST_FAILED_MESSAGE };

/** A well-formed answer of the service, or null for anything else. */
export function readAssistAnswer(data: unknown): AssistAnswer | null {
  if (!data || typeof data !== "object") return null;
  const answer = data as Record<string, unknown>;
  if (answer.ok === true) return typeof answer.text === "string" ? { ok: true, text: answer.text } : null;
  if (answer.ok === false) {
    const message = typeof answer.message === "string" && answer.message.trim() !== "" ? answer.message : ASSIST_FAILED_MESSAGE;
    return { ok: false, reason: typeof answer.reason === "string" ? answer.reason : "failed", message };
  }
  return null;
}

/**
 * Asks the assistant. It never fails: a call that does not come back with an answer (network,
 * an error status, a body that is not one) resolves as a failed answer, and the error body is
 * not read, so nothing the service did not mean for people is shown.
 */
export async function askAssistant(request: AssistRequest): Promise<AssistAnswer> {
  try {
    const { data, error } = await supabase().functions.invoke("ai-assist", { body: request });
    if (error) return FAILED;
    return readAssistAnswer(data) ?? FAILED;
  } catch {
    return FAILED;
  }
}

/** Nothing is cached: each suggestion is asked for afresh. */
export function useAiAssist() {
  return useMutation({ mutationFn: askAssistant });
}
