import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useAuth } from "../core/auth";
import { supabase } from "../core/client";
import { meKeys } from "../core/keys";

export async function setShowIepTools(userId: string, show: boolean): Promise<void> {
  const { error } = await supabase().from("profiles").update({ show_iep_tools: show }).eq("id", userId);
  if (error) throw error;
}

export function useSetShowIepTools() {
  const queryClient = useQueryClient();
  const { user } = useAuth();
  return useMutation({
    mutationFn: async (show: boolean) => {
      if (!user) throw new Error("Not signed in");
      await setShowIepTools(user.id, show);
    },
    onSuccess: () => queryClient.invalidateQueries({ queryKey: meKeys.all() }),
  });
}
