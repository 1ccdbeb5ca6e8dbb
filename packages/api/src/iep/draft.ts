import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { DRAFT_SELECT } from "./drafts";
import { iepKeys } from "./keys";
import type { IepDraft, IepDraftWithSections, IepSection } from "./types";

/**
 * One draft and its sections, read side by side. The draft's own error wins: a draft that is
 * gone (or not the reader's) must read as unavailable, not as a section failure.
 */
export async function fetchIepDraft(draftId: string): Promise<IepDraftWithSections> {
  const client = supabase();
  const [draft, sections] = await Promise.all([
    client.from("iep_workspaces").select(DRAFT_SELECT).eq("id", draftId).single(),
    client.from("iep_sections").select("*").eq("workspace_id", draftId).order("position", { ascending: true }),
  ]);
  if (draft.error) throw draft.error;
  if (sections.error) throw sections.error;
  return { draft: draft.data as IepDraft, sections: (sections.data ?? []) as IepSection[] };
}

export function iepDraftQuery(draftId: string | null | undefined) {
  return queryOptions({
    queryKey: iepKeys.draft(draftId),
    queryFn: draftId ? () => fetchIepDraft(draftId) : skipToken,
    // a missing draft stays missing: asking again only delays the notice
    retry: false,
  });
}

export function useIepDraft(draftId: string | null | undefined) {
  return useQuery(iepDraftQuery(draftId));
}
