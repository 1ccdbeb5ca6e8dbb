import { useMutation, useQueryClient } from "@tanstack/react-query";
import { deviceTimeZone } from "@velmora/shared";
import { supabase } from "../core/client";
import { meKeys } from "../core/keys";

export async function createWorkspace(name: string): Promise<void> {
  const { error } = await supabase().rpc("create_workspace", { p_name: name.trim(), p_time_zone: deviceTimeZone() });
  if (error) throw error;
}

export function useCreateWorkspace() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: createWorkspace,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: meKeys.all() }),
  });
}
