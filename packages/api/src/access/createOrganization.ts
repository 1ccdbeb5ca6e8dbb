import { useMutation, useQueryClient } from "@tanstack/react-query";
import { deviceTimeZone } from "@velmora/shared";
import { supabase } from "../core/client";
import { meKeys } from "../core/keys";

export interface NewOrganization {
  name: string;
  kind: "district" | "school";
  emailDomain: string;
  schools: string[];
}

/** Answers the new organization's id. */
export async function createOrganization(o: NewOrganization): Promise<string> {
  const { data, error } = await supabase().rpc("create_organization", {
    p_name: o.name,
    p_kind: o.kind,
    p_email_domain: o.emailDomain,
    p_schools: o.schools,
    p_time_zone: deviceTimeZone(),
    p_accept_terms: true,
  });
  if (error) throw error;
  return data as string;
}

export function useCreateOrganization() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: createOrganization,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: meKeys.all() }),
  });
}
