import { z } from "zod";

export const signInSchema = z.object({
  email: z.string().email("Enter a valid email"),
  password: z.string().min(1, "Enter your password"),
});

/** Also checks a new password on its own (choosing a new password after a reset). */
export const passwordSchema = z
  .string()
  .min(12, "Use at least 12 characters")
  .regex(/[A-Za-z]/, "Include a letter")
  .regex(/[0-9]/, "Include a number");

export const signUpSchema = z.object({
  fullName: z.string().trim().min(2, "Please enter your name").max(120),
  email: z.string().email("Enter a valid email"),
  password: passwordSchema,
});

export const MEDIA_CONSENT = ["granted", "denied", "unknown"] as const;

export const studentSchema = z.object({
  firstName: z.string().trim().min(1).max(60),
  lastName: z.string().trim().min(1).max(60),
  preferredName: z.string().trim().max(60).nullish(),
  grade: z.string().max(20).nullish(),
  mediaConsent: z.enum(MEDIA_CONSENT).default("unknown"),
});

export type SignInInput = z.infer<typeof signInSchema>;
export type SignUpInput = z.infer<typeof signUpSchema>;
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

/** The new-password screen shows only the first problem. */
export function firstPasswordProblem(password: string): string | null {
  const result = passwordSchema.safeParse(password);
  if (result.success) return null;
  return result.error.issues[0]?.message || "Choose a stronger password";
}
