import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { iepKeys } from "./keys";

export async function deleteIepDraft(draftId: string): Promise<void> {
  const { error } = await supabase().from("iep_workspaces").delete().eq("id", draftId);
  if (error) throw error;
}

export function useDeleteIepDraft() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: deleteIepDraft,
    onSuccess: () => void queryClient.invalidateQueries({ queryKey: iepKeys.drafts() }),
  });
}
