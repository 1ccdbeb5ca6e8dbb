import type { AddStudentInput, CreateClassInput } from "@velmora/api";
import { currentSchoolYear } from "@velmora/shared";
import { checkStudent, type StudentFieldErrors, type StudentFormValues } from "../schemas";

export const FIRST_CLASS_NAME = "My class";

export interface SaveInputs {
  orgId: string | undefined;
  values: StudentFormValues;
  /** The class chosen on the form; none while the organization has no class. */
  classId: string | null;
  /** The "Class name" field, offered when the organization has no class yet. */
  className: string;
  today?: Date;
}

export interface SaveCalls {
  createClass: (input: CreateClassInput) => Promise<string>;
  addStudent: (input: AddStudentInput) => Promise<string>;
  /** The class created on the way becomes the form's class, whatever happens next. */
  onClassCreated: (classId: string) => void;
}

export type SaveOutcome = { kind: "invalid"; errors: StudentFieldErrors } | { kind: "failed" } | { kind: "saved"; studentId: string };

/**
 * Checks the form, makes the organization's first class when it has none, then adds the
 * student. A class that could not be made does not stop the student: they are added
 * without a class, and the error stays for the banner.
 */
export async function saveStudent({ orgId, values, classId, className, today = new Date() }: SaveInputs, calls: SaveCalls): Promise<SaveOutcome> {
  const checked = checkStudent(values);
  if (!checked.ok) return { kind: "invalid", errors: checked.errors };
  let classToUse = classId;
  if (!classToUse && orgId) {
    try {
      classToUse = await calls.createClass({ orgId, name: className.trim() || FIRST_CLASS_NAME, schoolYear: currentSchoolYear(today) });
      calls.onClassCreated(classToUse);
    } catch {
      classToUse = null;
    }
  }
  if (!orgId) return { kind: "failed" };
  const v = checked.value;
  try {
    const studentId = await calls.addStudent({ orgId, classId: classToUse, firstName: v.firstName, lastName: v.lastName, preferredName: v.preferredName ?? null, grade: v.grade ?? null, mediaConsent: v.mediaConsent });
    return { kind: "saved", studentId };
  } catch {
    return { kind: "failed" };
  }
}
