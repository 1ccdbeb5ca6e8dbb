import { z } from "zod";

// Schemas of one feature's forms live in that feature; this module keeps what forms of
// several features share.

export const MEDIA_CONSENT = ["granted", "denied", "unknown"] as const;

export const studentSchema = z.object({
  firstName: z.string().trim().min(1).max(60),
  lastName: z.string().trim().min(1).max(60),
  preferredName: z.string().trim().max(60).nullish(),
  grade: z.string().max(20).nullish(),
  mediaConsent: z.enum(MEDIA_CONSENT).default("unknown"),
});

export type StudentInput = z.infer<typeof studentSchema>;

/**
 * Field → message for a form; when a field has several problems the last one
 * wins, so the message of the last failing rule is shown.
 */
export function fieldErrors(error: z.ZodError): Record<string, string> {
  const out: Record<string, string> = {};
  for (const issue of error.issues) {
    const field = issue.path[0];
    if (field !== undefined) out[String(field)] = issue.message;
  }
  return out;
}
