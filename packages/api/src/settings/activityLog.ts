import { queryOptions, skipToken, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { settingsKeys } from "./keys";
import type { ActivityEntry } from "./types";

/** Names of the actors, in one read; a name that cannot be read stays unknown. */
async function actorNames(ids: string[]): Promise<Map<string, string | null>> {
  if (ids.length === 0) return new Map();
  const { data, error } = await supabase().from("profiles").select("id, full_name").in("id", ids);
  if (error || !data) return new Map();
  return new Map((data as { id: string; full_name: string | null }[]).map((p) => [p.id, p.full_name]));
}

/** The newest `limit` entries, each with its actor's name (null for the system and for names the reader may not see). */
export async function fetchActivityLog(orgId: string, limit = 100): Promise<ActivityEntry[]> {
  const { data, error } = await supabase().from("audit_log").select("*").eq("org_id", orgId).order("created_at", { ascending: false }).limit(limit);
  if (error) throw error;
  const rows = (data ?? []) as ActivityEntry[];
  const names = await actorNames([...new Set(rows.map((r) => r.actor_id).filter((id): id is string => !!id))]);
  return rows.map((row) => ({ ...row, actorName: (row.actor_id ? names.get(row.actor_id) : null) || null }));
}

export function activityLogQuery(orgId: string | null | undefined, limit = 100) {
  return queryOptions({ queryKey: settingsKeys.activity(orgId, limit), queryFn: orgId ? () => fetchActivityLog(orgId, limit) : skipToken });
}

export function useActivityLog(orgId: string | null | undefined, limit = 100) {
  return useQuery(activityLogQuery(orgId, limit));
}
