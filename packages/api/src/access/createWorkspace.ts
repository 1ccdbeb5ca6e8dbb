import { useMutation, useQueryClient } from "@tanstack/react-query";
import { deviceTimeZone } from "@velmora/shared";
import { supabase } from "../client";
import { meKey } from "./keys";
import { raise } from "./raise";

export function useCreateWorkspace() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: async (name: string) => {
      const { error } = await supabase().rpc("create_workspace", { p_name: name.trim(), p_time_zone: deviceTimeZone() });
      if (error) raise(error);
    },
    onSuccess: () => queryClient.invalidateQueries({ queryKey: meKey() }),
  });
}
