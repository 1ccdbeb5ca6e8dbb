import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { iepKeys } from "./keys";
import type { IepDraftWithSections, IepSectionType, SectionFields } from "./types";

export interface AddIepSectionInput {
  sectionType: IepSectionType;
  position: number;
  content?: string;
}

export async function addIepSection(draftId: string, { sectionType, position, content }: AddIepSectionInput): Promise<void> {
  const { error } = await supabase().from("iep_sections").insert({ workspace_id: draftId, section_type: sectionType, position, content: content ?? "" });
  if (error) throw error;
}

export function useAddIepSection(draftId: string) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (input: AddIepSectionInput) => addIepSection(draftId, input),
    onSuccess: () => void queryClient.invalidateQueries({ queryKey: iepKeys.draft(draftId) }),
  });
}

export interface UpdateIepSectionInput extends SectionFields {
  id: string;
}

/**
 * Writes the given fields. A row the reader may no longer write (a draft that expired or was
 * deleted meanwhile) updates nothing without an error; that is a failed save, not a saved one.
 */
export async function updateIepSection({ id, ...fields }: UpdateIepSectionInput): Promise<void> {
  const { data, error } = await supabase().from("iep_sections").update(fields).eq("id", id).select("id");
  if (error) throw error;
  if (!data || data.length === 0) throw new Error("This draft isn’t available. It may have expired or been deleted.");
}

export function useUpdateIepSection(draftId: string) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: updateIepSection,
    onSuccess: (_done, { id, ...fields }) => {
      // what was stored is what the cache holds from now on, so a draft opened again shows it
      // before (or without) reading it back
      queryClient.setQueryData<IepDraftWithSections>(iepKeys.draft(draftId), (old) => (old ? { ...old, sections: old.sections.map((s) => (s.id === id ? { ...s, ...fields } : s)) } : old));
      void queryClient.invalidateQueries({ queryKey: iepKeys.drafts() });
    },
    // stale, not re-read: an open editor must not be overwritten while its writer types
    onSettled: () => void queryClient.invalidateQueries({ queryKey: iepKeys.draft(draftId), refetchType: "none" }),
  });
}

export async function deleteIepSection(sectionId: string): Promise<void> {
  const { error } = await supabase().from("iep_sections").delete().eq("id", sectionId);
  if (error) throw error;
}

export function useDeleteIepSection(draftId: string) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: deleteIepSection,
    onSuccess: () => void queryClient.invalidateQueries({ queryKey: iepKeys.draft(draftId) }),
  });
}
