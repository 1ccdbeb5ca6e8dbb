import { queryOptions, skipToken, useQuery, useQueryClient } from "@tanstack/react-query";
import { getPref, isStaff, PREF_KEYS, setPref, type OrgKind, type OrgRole } from "@velmora/shared";
import { useCallback } from "react";
import { useAuth } from "./auth";
import { supabase } from "./client";
import { meKeys } from "./keys";

export interface Profile {
  id: string;
  full_name: string | null;
  preferred_language: string | null;
  quiet_hours?: unknown;
  show_iep_tools?: boolean | null;
  [column: string]: unknown;
}

export interface Organization {
  id: string;
  name: string;
  kind: OrgKind;
  require_staff_mfa?: boolean | null;
  email_domains?: string[] | null;
  draft_retention_days?: number | null;
  [column: string]: unknown;
}

export interface Membership {
  id: string;
  org_id: string;
  user_id: string;
  role: OrgRole;
  school_id: string | null;
  status: string;
  created_at?: string;
  organizations: Organization | null;
  [column: string]: unknown;
}

export interface Me {
  profile: Profile;
  memberships: Membership[];
  active: Membership | null;
  role: OrgRole | null;
  isStaff: boolean;
}

/** The stored choice when still a membership, else the first staff membership, else the first. */
export function pickActiveMembership(memberships: Membership[], preferredOrgId: string | null): Membership | null {
  return (
    memberships.find((m) => preferredOrgId && m.org_id === preferredOrgId) ??
    memberships.find((m) => m.role !== "guardian") ??
    memberships[0] ??
    null
  );
}

export function buildMe(profile: Profile, memberships: Membership[], preferredOrgId: string | null): Me {
  const active = pickActiveMembership(memberships, preferredOrgId);
  const role = active?.role ?? null;
  return { profile, memberships, active, role, isStaff: isStaff(role) };
}

export async function fetchMe(userId: string): Promise<Me> {
  const client = supabase();
  const [profile, memberships] = await Promise.all([
    client.from("profiles").select("*").eq("id", userId).single(),
    // A fixed order keeps "the first membership" — and with it the working
    // organization — from changing after an unrelated update of a row.
    client
      .from("memberships")
      .select("*, organizations(*)")
      .eq("user_id", userId)
      .eq("status", "active")
      .order("created_at", { ascending: true })
      .order("id", { ascending: true }),
  ]);
  if (profile.error) throw profile.error;
  if (memberships.error) throw memberships.error;
  const preferred = await getPref(PREF_KEYS.activeOrg(userId));
  return buildMe(profile.data as Profile, (memberships.data ?? []) as Membership[], preferred);
}

/** Waits (no request) until someone is signed in. */
export function meQuery(userId: string | undefined) {
  return queryOptions({
    queryKey: meKeys.user(userId),
    queryFn: userId ? () => fetchMe(userId) : skipToken,
  });
}

export function useMe() {
  const { user } = useAuth();
  return useQuery(meQuery(user?.id));
}

/** Switches the working organization: the choice is stored before the cache resets, so `Me` reloads with it. */
export function useSetActiveOrg(): (orgId: string) => Promise<void> {
  const { user } = useAuth();
  const queryClient = useQueryClient();
  const userId = user?.id;
  return useCallback(
    async (orgId: string) => {
      if (!userId) return;
      await setPref(PREF_KEYS.activeOrg(userId), orgId);
      await queryClient.resetQueries();
    },
    [userId, queryClient],
  );
}
