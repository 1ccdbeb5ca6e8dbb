import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useAuth } from "../core/auth";
import { supabase } from "../core/client";
import { meKeys } from "../core/keys";
import type { QuietHours } from "./types";

/** The whole object replaces the stored one. */
export async function saveQuietHours(userId: string, hours: QuietHours): Promise<void> {
  const { error } = await supabase().from("profiles").update({ quiet_hours: hours }).eq("id", userId);
  if (error) throw error;
}

export function useSaveQuietHours() {
  const queryClient = useQueryClient();
  const { user } = useAuth();
  return useMutation({
    mutationFn: async (hours: QuietHours) => {
      if (!user) throw new Error("Not signed in");
      await saveQuietHours(user.id, hours);
    },
    onSuccess: () => queryClient.invalidateQueries({ queryKey: meKeys.all() }),
  });
}
