import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { meKeys } from "../core/keys";

export interface OrgSettingsInput {
  orgId: string;
  messageRetentionDays: number;
  draftRetentionDays: number;
}

export async function updateOrgSettings({ orgId, messageRetentionDays, draftRetentionDays }: OrgSettingsInput): Promise<void> {
  const { error } = await supabase().from("organizations").update({ message_retention_days: messageRetentionDays, draft_retention_days: draftRetentionDays }).eq("id", orgId);
  if (error) throw error;
}

export function useUpdateOrgSettings() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: updateOrgSettings,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: meKeys.all() }),
  });
}
