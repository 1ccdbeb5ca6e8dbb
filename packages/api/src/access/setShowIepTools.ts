import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useAuth } from "../auth";
import { supabase } from "../client";
import { meKey } from "./keys";
import { raise } from "./raise";

export function useSetShowIepTools() {
  const queryClient = useQueryClient();
  const { user } = useAuth();
  return useMutation({
    mutationFn: async (show: boolean) => {
      if (!user) raise(new Error("Not signed in"));
      const { error } = await supabase().from("profiles").update({ show_iep_tools: show }).eq("id", user.id);
      if (error) raise(error);
    },
    onSuccess: () => queryClient.invalidateQueries({ queryKey: meKey() }),
  });
}
