import { useMutation, useQueryClient } from "@tanstack/react-query";
import { deviceTimeZone } from "@velmora/shared";
import { useAuth } from "../auth";
import { supabase } from "../client";
import { meKey } from "./keys";

function raise(error: unknown): never {
  throw error;
}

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

export interface NewOrganization {
  name: string;
  kind: "district" | "school";
  emailDomain: string;
  schools: string[];
}

export function useCreateOrganization() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: async (o: NewOrganization): Promise<string> => {
      const { data, error } = await supabase().rpc("create_organization", {
        p_name: o.name,
        p_kind: o.kind,
        p_email_domain: o.emailDomain,
        p_schools: o.schools,
        p_time_zone: deviceTimeZone(),
        p_accept_terms: true,
      });
      if (error) raise(error);
      return data as string;
    },
    onSuccess: () => queryClient.invalidateQueries({ queryKey: meKey() }),
  });
}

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

export function useSetShowIepTools() {
  const queryClient = useQueryClient();
  const { user } = useAuth();
  return useMutation({
    mutationFn: async (show: boolean) => {
      if (!user) raise({ message: "Not signed in" });
      const { error } = await supabase().from("profiles").update({ show_iep_tools: show }).eq("id", user.id);
      if (error) raise(error);
    },
    onSuccess: () => queryClient.invalidateQueries({ queryKey: meKey() }),
  });
}
