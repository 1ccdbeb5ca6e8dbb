import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../client";
import { raise } from "./raise";

export const CODE_DID_NOT_WORK = "That code didn’t work. It may be mistyped, expired or already used. Ask for a new one if you need to.";

/** A join that answers no organization did not happen, whatever the call said. */
export function joinedOrgIdOrFail(data: unknown): string {
  if (typeof data === "string" && data !== "") return data;
  throw Object.assign(new Error(CODE_DID_NOT_WORK), { code: "P0002" });
}

/** Takes the normalised code; answers the joined organization's id. */
export function useAcceptInvite() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: async (code: string): Promise<string> => {
      const { data, error } = await supabase().rpc("accept_invite", { p_code: code });
      if (error) raise(error);
      return joinedOrgIdOrFail(data);
    },
    onSuccess: () => queryClient.invalidateQueries(),
  });
}
