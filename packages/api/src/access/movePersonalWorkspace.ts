import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { meKeys } from "../core/keys";

export interface WorkspaceMove {
  personalOrg: string;
  targetOrg: string;
  school: string | null;
}

export async function movePersonalWorkspace(m: WorkspaceMove): Promise<void> {
  const { error } = await supabase().rpc("move_personal_workspace", { p_personal_org: m.personalOrg, p_target_org: m.targetOrg, p_school: m.school });
  if (error) throw error;
}

/**
 * The personal membership ends, so `Me` reads again. Everything the classroom held now
 * belongs to the target organization, whose screens load when the user switches to it
 * (the join step does so next), which resets the whole cache.
 */
export function useMovePersonalWorkspace() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: movePersonalWorkspace,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: meKeys.all() }),
  });
}
