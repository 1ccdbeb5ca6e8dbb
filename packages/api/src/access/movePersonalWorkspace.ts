import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../client";
import { raise } from "./raise";

export interface WorkspaceMove {
  personalOrg: string;
  targetOrg: string;
  school: string | null;
}

export function useMovePersonalWorkspace() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: async (m: WorkspaceMove) => {
      const { error } = await supabase().rpc("move_personal_workspace", { p_personal_org: m.personalOrg, p_target_org: m.targetOrg, p_school: m.school });
      if (error) raise(error);
    },
    onSuccess: () => queryClient.invalidateQueries(),
  });
}
