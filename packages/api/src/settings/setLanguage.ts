import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useAuth } from "../core/auth";
import { supabase } from "../core/client";
import { meKeys } from "../core/keys";

export async function setLanguage(userId: string, language: string): Promise<void> {
  const { error } = await supabase().from("profiles").update({ preferred_language: language }).eq("id", userId);
  if (error) throw error;
}

/** The page follows the profile's language, so reading `Me` again switches it. */
export function useSetLanguage() {
  const queryClient = useQueryClient();
  const { user } = useAuth();
  return useMutation({
    mutationFn: async (language: string) => {
      if (!user) throw new Error("Not signed in");
      await setLanguage(user.id, language);
    },
    onSuccess: () => queryClient.invalidateQueries({ queryKey: meKeys.all() }),
  });
}
