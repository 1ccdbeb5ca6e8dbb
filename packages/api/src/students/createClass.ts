import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { studentKeys } from "./keys";

export interface CreateClassInput {
  orgId: string;
  name: string;
  schoolYear: string;
  gradeBand?: string;
}

/** Answers the new class's id. */
export async function createClass({ orgId, name, schoolYear, gradeBand }: CreateClassInput): Promise<string> {
  const args: Record<string, string> = { p_org: orgId, p_name: name, p_school_year: schoolYear };
  if (gradeBand !== undefined) args.p_grade_band = gradeBand;
  const { data, error } = await supabase().rpc("create_class", args);
  if (error) throw error;
  return data as string;
}

export function useCreateClass() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: createClass,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: studentKeys.classes() }),
  });
}
