import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { conversationKeys } from "./keys";
import type { Translations } from "./types";

/** What is translated on request: a message, or a class update. */
export type TranslationTarget = { messageId: string } | { postId: string };

function targetId(target: TranslationTarget): string {
  return "messageId" in target ? target.messageId : target.postId;
}

/**
 * Asks the server for a translation into the reader's language. No translation is an answer
 * too: a failure or a reply without one gives an empty map, and the text shows as written.
 */
export async function fetchOnDemandTranslation(target: TranslationTarget, language: string): Promise<Translations> {
  try {
    const { data, error } = await supabase().functions.invoke("on-content", { body: { ...target, translate: true, language } });
    if (error) return {};
    const translations = (data as { translations?: unknown } | null)?.translations;
    if (!translations || typeof translations !== "object" || Array.isArray(translations)) return {};
    return Object.fromEntries(Object.entries(translations).filter((e): e is [string, string] => typeof e[1] === "string"));
  } catch {
    return {};
  }
}

export function onDemandTranslationQuery(target: TranslationTarget, language: string, enabled: boolean) {
  return queryOptions({
    queryKey: conversationKeys.translation(targetId(target), language),
    queryFn: enabled ? () => fetchOnDemandTranslation(target, language) : skipToken,
    staleTime: Infinity,
    refetchOnWindowFocus: false,
    retry: false,
  });
}

export function useOnDemandTranslation(target: TranslationTarget, language: string, enabled: boolean) {
  return useQuery(onDemandTranslationQuery(target, language, enabled));
}
