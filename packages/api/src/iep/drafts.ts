import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { useAuth } from "../core/auth";
import { supabase } from "../core/client";
import { iepKeys } from "./keys";
import type { IepDraft } from "./types";

export const DRAFT_SELECT = "*, students(first_name, last_name, preferred_name)";

/** All of the writer's drafts, in every organization, the most recently edited first. */
export async function fetchIepDrafts(userId: string): Promise<IepDraft[]> {
  const { data, error } = await supabase().from("iep_workspaces").select(DRAFT_SELECT).eq("owner_id", userId).order("updated_at", { ascending: false });
  if (error) throw error;
  return (data ?? []) as IepDraft[];
}

export function iepDraftsQuery(userId: string | null | undefined) {
  return queryOptions({ queryKey: iepKeys.draftList(userId), queryFn: userId ? () => fetchIepDrafts(userId) : skipToken });
}

export function useIepDrafts() {
  const { user } = useAuth();
  return useQuery(iepDraftsQuery(user?.id));
}
