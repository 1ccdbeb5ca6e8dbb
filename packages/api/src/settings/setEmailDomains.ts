import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { meKeys } from "../core/keys";

export interface EmailDomainsInput {
  orgId: string;
  domains: string[];
}

/** The service normalises and checks the names, and refuses the whole list when one is not allowed. */
export async function setEmailDomains({ orgId, domains }: EmailDomainsInput): Promise<void> {
  const { error } = await supabase().rpc("set_org_email_domains", { p_org: orgId, p_domains: domains });
  if (error) throw error;
}

export function useSetEmailDomains() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: setEmailDomains,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: meKeys.all() }),
  });
}
