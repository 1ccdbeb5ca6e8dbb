import type { MediaConsent } from "@velmora/shared";
import { studentSchema, type StudentInput } from "@velmora/shared/schemas";

export const STUDENT_FIELDS = ["firstName", "lastName", "preferredName", "grade", "mediaConsent"] as const;
export type StudentField = (typeof STUDENT_FIELDS)[number];
export type StudentFieldErrors = Partial<Record<StudentField, string>>;

export interface StudentFormValues {
  firstName: string;
  lastName: string;
  preferredName: string;
  grade: string;
  mediaConsent: MediaConsent;
}

interface Issue {
  path: readonly PropertyKey[];
  message: string;
}

/** Each field shows its first problem, in the validator's own words with "String" read as "This". */
export function studentFieldErrors(issues: readonly Issue[]): StudentFieldErrors {
  const errors: StudentFieldErrors = {};
  for (const field of STUDENT_FIELDS) {
    const issue = issues.find((i) => String(i.path[0]) === field);
    if (issue) errors[field] = issue.message.replace("String", "This");
  }
  return errors;
}

export type StudentCheck = { ok: true; value: StudentInput } | { ok: false; errors: StudentFieldErrors };

/** Empty optional fields are sent as nothing at all. */
export function checkStudent(values: StudentFormValues): StudentCheck {
  const result = studentSchema.safeParse({
    firstName: values.firstName,
    lastName: values.lastName,
    preferredName: values.preferredName === "" ? null : values.preferredName,
    grade: values.grade === "" ? null : values.grade,
    mediaConsent: values.mediaConsent,
  });
  return result.success ? { ok: true, value: result.data } : { ok: false, errors: studentFieldErrors(result.error.issues) };
}
