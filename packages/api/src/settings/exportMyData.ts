import { useMutation } from "@tanstack/react-query";
import { supabase } from "../core/client";

/** Everything the service holds of the caller, as it answers it. */
export async function exportMyData(): Promise<unknown> {
  const { data, error } = await supabase().rpc("export_my_data");
  if (error) throw error;
  return data;
}

/** The file's name for a download made at `now`: the date in UTC, so it does not depend on the device's zone. */
export function personalDataFileName(now: Date = new Date()): string {
  return `velmora-data-${now.toISOString().slice(0, 10)}.json`;
}

export function useExportMyData() {
  return useMutation({ mutationFn: exportMyData });
}
