import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { adminKeys } from "./keys";

export interface SaveSchoolInput {
  orgId: string;
  /** Absent for a new school. */
  id?: string;
  name: string;
  timeZone: string;
}

export async function saveSchool({ orgId, id, name, timeZone }: SaveSchoolInput): Promise<void> {
  const row = { org_id: orgId, name: name.trim(), time_zone: timeZone };
  const schools = supabase().from("schools");
  const { error } = id ? await schools.update(row).eq("id", id) : await schools.insert(row);
  if (error) throw error;
}

export function useSaveSchool() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: saveSchool,
    onSuccess: (_none, { orgId }) => Promise.all([queryClient.invalidateQueries({ queryKey: adminKeys.schools(orgId) }), queryClient.invalidateQueries({ queryKey: adminKeys.overview(orgId) })]),
  });
}
