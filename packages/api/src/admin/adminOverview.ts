import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { adminKeys } from "./keys";
import type { OverviewRow } from "./types";

export async function fetchAdminOverview(orgId: string): Promise<OverviewRow[]> {
  const { data, error } = await supabase().rpc("admin_overview", { p_org: orgId });
  if (error) throw error;
  return (data ?? []) as OverviewRow[];
}

export function adminOverviewQuery(orgId: string | null | undefined) {
  return queryOptions({ queryKey: adminKeys.overview(orgId), queryFn: orgId ? () => fetchAdminOverview(orgId) : skipToken });
}

export function useAdminOverview(orgId: string | null | undefined) {
  return useQuery(adminOverviewQuery(orgId));
}
