import { k, type MediaConsent } from "@velmora/shared";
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

/**
 * The form's words for a name that is missing or too long. The schema carries no messages of
 * its own, so the wording comes with the check, in the form the field errors read: "String"
 * becomes "This" there, and each sentence is a text of the catalogue.
 */
function lengthWording(issue: { code?: string; origin?: string; minimum?: unknown; maximum?: unknown }): string | undefined {
  if (issue.origin !== "string") return undefined;
  if (issue.code === "too_small") return `String must contain at least ${String(issue.minimum)} character(s)`;
  if (issue.code === "too_big") return `String must contain at most ${String(issue.maximum)} character(s)`;
  return undefined;
}

/** The three sentences the checks above can produce, as the screen shows them. */
export const LENGTH_TEXTS = [k("This must contain at least 1 character(s)"), k("This must contain at most 20 character(s)"), k("This must contain at most 60 character(s)")];

export type StudentCheck = { ok: true; value: StudentInput } | { ok: false; errors: StudentFieldErrors };

/** Empty optional fields are sent as nothing at all. */
export function checkStudent(values: StudentFormValues): StudentCheck {
  const result = studentSchema.safeParse(
    {
      firstName: values.firstName,
      lastName: values.lastName,
      preferredName: values.preferredName === "" ? null : values.preferredName,
      grade: values.grade === "" ? null : values.grade,
      mediaConsent: values.mediaConsent,
    },
    { error: lengthWording },
  );
  return result.success ? { ok: true, value: result.data } : { ok: false, errors: studentFieldErrors(result.error.issues) };
}
