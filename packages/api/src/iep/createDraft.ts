import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useAuth } from "../core/auth";
import { supabase } from "../core/client";
import { iepKeys } from "./keys";
import { STARTING_SECTIONS, type IepKind } from "./types";

export interface CreateIepDraftInput {
  orgId: string;
  kind: IepKind;
  title: string;
  studentId: string | null;
  pseudonym: string | null;
  grade: string | null;
}

export const DEFAULT_PSEUDONYM = "Student A";

/**
 * The draft row, then its starting sections. When the sections fail the draft row already
 * exists and stays (it shows in the list, empty): the error is still the caller's to show.
 */
export async function createIepDraft(ownerId: string, input: CreateIepDraftInput): Promise<string> {
  const client = supabase();
  const { data, error } = await client
    .from("iep_workspaces")
    .insert({
      org_id: input.orgId,
      owner_id: ownerId,
      kind: input.kind,
      title: input.title,
      student_id: input.studentId ?? null,
      pseudonym: input.studentId ? null : input.pseudonym || DEFAULT_PSEUDONYM,
      grade: input.grade ?? null,
    })
    .select("id")
    .single();
  if (error) throw error;
  const id = (data as { id: string }).id;
  const rows = STARTING_SECTIONS[input.kind].map((section_type, position) => ({ workspace_id: id, section_type, position }));
  const sections = await client.from("iep_sections").insert(rows);
  if (sections.error) throw sections.error;
  return id;
}

export function useCreateIepDraft() {
  const queryClient = useQueryClient();
  const { user } = useAuth();
  return useMutation({
    mutationFn: async (input: CreateIepDraftInput) => {
      if (!user) throw new Error("Please sign in again.");
      return createIepDraft(user.id, input);
    },
    // settled, not succeeded: a draft whose sections failed exists all the same
    onSettled: () => void queryClient.invalidateQueries({ queryKey: iepKeys.drafts() }),
  });
}
