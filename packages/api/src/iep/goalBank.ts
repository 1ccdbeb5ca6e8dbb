import { queryOptions, useQuery } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { iepKeys } from "./keys";
import type { GoalBankEntry } from "./types";

export const GOAL_BANK_LIMIT = 50;

/** The newest goals of one area, or of every area for "all". */
export async function fetchGoalBank(area: string): Promise<GoalBankEntry[]> {
  let query = supabase().from("goal_bank").select("*");
  if (area !== "all") query = query.eq("goal_area", area);
  const { data, error } = await query.order("created_at", { ascending: false }).limit(GOAL_BANK_LIMIT);
  if (error) throw error;
  return (data ?? []) as GoalBankEntry[];
}

export function goalBankQuery(area: string) {
  return queryOptions({ queryKey: iepKeys.goalBankArea(area), queryFn: () => fetchGoalBank(area) });
}

export function useGoalBank(area: string) {
  return useQuery(goalBankQuery(area));
}
