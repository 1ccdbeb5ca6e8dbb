import type { ClassRow, Student, StudentGuardian, TeamMember } from "@velmora/api";
import type { OrgRole } from "@velmora/shared";
import { describe, expect, it, vi } from "vitest";
import { availableColleagues } from "./record/AddTeamMember";
import { FIRST_CLASS_NAME, saveStudent, type SaveCalls } from "./add/saveStudent";
import { capitalizeWords, classFilterOptions, confirmTexts, defaultScopeFor, filterStudents, fullDisplayName, inviteMessage, recordConsentBadge, recordPermissions, rosterConsentBadge, rowSubtitle } from "./logic";
import { checkStudent, LENGTH_TEXTS, studentFieldErrors } from "./schemas";

const tr = (text: string, values?: Record<string, string | number>) => text.replace(/\{(\w+)\}/g, (whole, name: string) => (values && name in values ? String(values[name]) : whole));
const trn = (singular: string, plural: string, count: number, values?: Record<string, string | number>) => tr(count === 1 ? singular : plural, { count, ...values });

const guardian = (user_id: string, access_restricted = false, full_name: string | null = null): StudentGuardian => ({ user_id, relationship: "parent", access_restricted, profiles: { full_name } });
const student = (over: Partial<Student> = {}): Student => ({
  id: "s1",
  org_id: "o1",
  first_name: "Samuel",
  last_name: "Lee",
  preferred_name: null,
  grade: null,
  media_consent: "unknown",
  archived_at: null,
  student_guardians: [],
  class_enrollments: [],
  ...over,
});
const klass = (id: string, name = id): ClassRow => ({ id, org_id: "o1", name, school_year: "2026-2027", archived_at: null, created_at: "2026-08-01T00:00:00Z", class_enrollments: [{ count: 0 }] });

describe("the roster", () => {
  const a = student({ id: "a", class_enrollments: [{ class_id: "c1" }] });
  const b = student({ id: "b", class_enrollments: [{ class_id: "c1" }, { class_id: "c2" }] });
  const c = student({ id: "c", class_enrollments: [] });

  it.each([
    ["all", ["a", "b", "c"]],
    ["c1", ["a", "b"]],
    ["c2", ["b"]],
    ["a class nobody is in", []],
  ])("filter %j keeps %j, in the order read", (filter, ids) => {
    expect(filterStudents([a, b, c], filter).map((s) => s.id)).toEqual(ids);
  });

  it.each([
    [undefined, null],
    [[klass("c1")], null],
    [
      [klass("c1", "Room 12"), klass("c2", "Room 14")],
      [
        { value: "all", label: "All" },
        { value: "c1", label: "Room 12" },
        { value: "c2", label: "Room 14" },
      ],
    ],
  ])("the class filter for %j", (classes, options) => {
    expect(classFilterOptions(classes, "All")).toEqual(options);
  });

  it.each([
    ["no grade, nobody connected", student(), "No family connected yet"],
    ["a grade, one connected and one restricted", student({ grade: "3", student_guardians: [guardian("g1"), guardian("g2", true)] }), "Grade 3 · 1 family member connected"],
    ["two connected", student({ student_guardians: [guardian("g1"), guardian("g2")] }), "2 family members connected"],
    ["only restricted members", student({ grade: "K", student_guardians: [guardian("g1", true)] }), "Grade K · No family connected yet"],
  ])("subtitle with %s", (_case, s, subtitle) => {
    expect(rowSubtitle(s, tr, trn)).toBe(subtitle);
  });

  it("lists a student by the name they go by, then the family name", () => {
    expect(fullDisplayName(student({ preferred_name: "Sam" }))).toBe("Sam Lee");
    expect(fullDisplayName(student({ preferred_name: "" }))).toBe("Samuel Lee");
  });

  it.each([
    ["granted", null, { label: "Photo consent", tone: "success" }],
    ["denied", { label: "No photos", tone: "danger" }, { label: "No photos", tone: "danger" }],
    ["unknown", { label: "Photo consent?", tone: "warning" }, { label: "Photo consent unknown", tone: "warning" }],
  ] as const)("consent %s: roster badge %j, record badge %j", (consent, roster, record) => {
    expect(rosterConsentBadge(consent)).toEqual(roster);
    expect(recordConsentBadge(consent)).toEqual(record);
  });
});

describe("who may do what on the record", () => {
  const team = (...rows: [string, TeamMember["scope"]][]): TeamMember[] => rows.map(([user_id, scope]) => ({ user_id, scope, profiles: null }));
  const oneClass = student({ class_enrollments: [{ class_id: "c1" }], student_guardians: [guardian("g1")] });
  const twoClasses = student({ class_enrollments: [{ class_id: "c1" }, { class_id: "c2" }], student_guardians: [guardian("g1", true)] });

  it.each<[string, OrgRole | null, TeamMember[], Student, Partial<ReturnType<typeof recordPermissions>>]>([
    ["a SPED coordinator off the team has the whole record", "sped_coordinator", [], twoClasses, { mayRestrict: true, fullAccess: true, mayRemoveFromClass: true, mayInvite: true, mayPositiveNote: false }],
    ["a special education teacher on the team with services", "case_manager", team(["me", "services"]), twoClasses, { mayRestrict: true, fullAccess: false, mayRemoveFromClass: false, mayInvite: true }],
    ["a special education teacher with full scope, last enrolment stays", "case_manager", team(["me", "full"]), oneClass, { fullAccess: true, mayRemoveFromClass: false, mayPositiveNote: true }],
    ["someone else's full scope gives nothing", "case_manager", team(["other", "full"]), twoClasses, { fullAccess: false }],
    ["a paraprofessional with full scope", "para", team(["me", "full"]), twoClasses, { mayRestrict: false, fullAccess: true, mayRemoveFromClass: true, mayInvite: false, mayPositiveNote: false }],
    ["a school admin may restrict but not invite", "school_admin", [], oneClass, { mayRestrict: true, fullAccess: false, mayInvite: false, mayPositiveNote: true }],
    ["a general education teacher may post but not restrict", "gen_ed_teacher", [], oneClass, { mayRestrict: false, mayInvite: false, mayPositiveNote: true }],
    ["no role at all", null, team(["me", "full"]), oneClass, { mayRestrict: false, fullAccess: true, mayInvite: false, mayPositiveNote: false }],
  ])("%s", (_case, role, members, s, expected) => {
    expect(recordPermissions(role, "me", s, members)).toMatchObject(expected);
  });

  it.each<[OrgRole | null, string]>([
    ["para", "accommodations"],
    ["case_manager", "full"],
    ["sped_coordinator", "full"],
    ["service_provider", "services"],
    ["gen_ed_teacher", "accommodations"],
    ["school_admin", "accommodations"],
    ["guardian", "accommodations"],
    [null, "accommodations"],
  ])("a new team member who is %s starts with %s", (role, scope) => {
    expect(defaultScopeFor(role)).toBe(scope);
  });

  it.each([
    ["parent", "Parent"],
    ["step mother", "Step Mother"],
    ["", ""],
  ])("relationship %j reads %j", (text, shown) => {
    expect(capitalizeWords(text)).toBe(shown);
  });
});

describe("confirmations", () => {
  const s = student({ preferred_name: "Sam" });
  it.each([
    [{ kind: "restrict", userId: "g1", name: "Ana Ortiz", restricted: true }, "Restrict access", "Restrict", "danger", "Restrict Ana Ortiz? They will immediately lose access to everything about Sam:"],
    [{ kind: "restrict", userId: "g1", name: "Ana Ortiz", restricted: false }, "Restore access", "Restore", "primary", "Restore Ana Ortiz’s access to Sam?"],
    [{ kind: "remove-guardian", userId: "g1", name: "Ana Ortiz" }, "Remove Ana Ortiz?", "Remove family member", "danger", "Ana Ortiz will no longer see anything about Sam:"],
    [{ kind: "remove-class", classId: "c1", className: "Room 12" }, "Remove Sam from Room 12?", "Remove from class", "danger", "Their family will stop seeing updates from Room 12."],
    [{ kind: "archive" }, "Remove Sam Lee from your roster?", "Remove student", "danger", "you can restore Sam from Students → Removed students."],
  ] as const)("%j", (pending, title, confirmLabel, tone, bodyPart) => {
    const texts = confirmTexts(pending, s, tr);
    expect([texts.title, texts.confirmLabel, texts.tone]).toEqual([title, confirmLabel, tone]);
    expect(texts.body).toContain(bodyPart);
  });

  it("the invite message for the share sheet keeps straight apostrophes and names both addresses", () => {
    expect(inviteMessage(tr, { N: "Sam", code: "ABCD2345", date: "9/14/2026", appUrl: "https://app.example", siteUrl: "https://www.example" })).toBe(
      "You're invited to connect with Sam's class on Velmora. Go to https://app.example (or get the app at https://www.example/download), create an account, and enter this join code: ABCD2345 (expires 9/14/2026).",
    );
  });
});

describe("adding a colleague", () => {
  it("offers only colleagues not yet on the team", () => {
    const directory = [
      { userId: "u1", role: "para" as const, name: "Ana" },
      { userId: "u2", role: "case_manager" as const, name: "Ben" },
    ];
    expect(availableColleagues(directory, ["u2"]).map((e) => e.userId)).toEqual(["u1"]);
    expect(availableColleagues(directory, ["u1", "u2"])).toEqual([]);
  });
});

describe("the add-student form", () => {
  const values = { firstName: " Maya ", lastName: "Lee", preferredName: "", grade: "", mediaConsent: "unknown" as const };

  it.each([
    ["empty first name", { firstName: "   " }, ["firstName"]],
    ["both names too long", { firstName: "x".repeat(61), lastName: "y".repeat(61) }, ["firstName", "lastName"]],
    ["long preferred name and grade", { preferredName: "p".repeat(61), grade: "g".repeat(21) }, ["preferredName", "grade"]],
    ["a grade of exactly 20", { grade: "g".repeat(20) }, []],
  ])("%s marks %j", (_case, change, fields) => {
    const result = checkStudent({ ...values, ...change });
    expect(result.ok ? [] : Object.keys(result.errors)).toEqual(fields);
  });

  it("says what is wrong in sentences the catalogue holds", () => {
    const result = checkStudent({ ...values, firstName: "", lastName: "l".repeat(61), preferredName: "p".repeat(61), grade: "g".repeat(21) });
    expect(result.ok ? {} : result.errors).toEqual({
      firstName: "This must contain at least 1 character(s)",
      lastName: "This must contain at most 60 character(s)",
      preferredName: "This must contain at most 60 character(s)",
      grade: "This must contain at most 20 character(s)",
    });
    if (!result.ok) for (const message of Object.values(result.errors)) expect(LENGTH_TEXTS).toContain(message);
  });

  it("sends trimmed names and leaves empty optional fields out", () => {
    expect(checkStudent({ ...values, preferredName: "  " })).toEqual({ ok: true, value: { firstName: "Maya", lastName: "Lee", preferredName: "", grade: null, mediaConsent: "unknown" } });
  });

  it("shows the first problem of each field, reading the validator's String as This", () => {
    const errors = studentFieldErrors([
      { path: ["firstName"], message: "String must contain at least 1 character(s)" },
      { path: ["firstName"], message: "second problem" },
      { path: ["grade"], message: "String must contain at most 20 character(s); String is too long" },
      { path: [], message: "form-wide" },
    ]);
    expect(errors).toEqual({ firstName: "This must contain at least 1 character(s)", grade: "This must contain at most 20 character(s); String is too long" });
  });

  function calls(over: Partial<SaveCalls> = {}): SaveCalls & { created: string[] } {
    const created: string[] = [];
    return {
      created,
      createClass: vi.fn(async () => "new-class"),
      addStudent: vi.fn(async () => "new-student"),
      onClassCreated: (id) => created.push(id),
      ...over,
    };
  }
  const august = new Date(2026, 7, 15);

  it('an organization without classes gets "My class" for the current school year first', async () => {
    const c = calls();
    const outcome = await saveStudent({ orgId: "o1", values, classId: null, className: "  ", today: august }, c);
    expect(c.createClass).toHaveBeenCalledWith({ orgId: "o1", name: FIRST_CLASS_NAME, schoolYear: "2026-2027" });
    expect(c.addStudent).toHaveBeenCalledWith(expect.objectContaining({ classId: "new-class", firstName: "Maya", lastName: "Lee", preferredName: null, grade: null }));
    expect([outcome, c.created]).toEqual([{ kind: "saved", studentId: "new-student" }, ["new-class"]]);
  });

  it("a named first class keeps its trimmed name; a chosen class makes none", async () => {
    const named = calls();
    await saveStudent({ orgId: "o1", values, classId: null, className: " Room 12 ", today: new Date(2027, 2, 1) }, named);
    expect(named.createClass).toHaveBeenCalledWith({ orgId: "o1", name: "Room 12", schoolYear: "2026-2027" });
    const chosen = calls();
    await saveStudent({ orgId: "o1", values, classId: "c7", className: "" }, chosen);
    expect(chosen.createClass).not.toHaveBeenCalled();
    expect(chosen.addStudent).toHaveBeenCalledWith(expect.objectContaining({ classId: "c7" }));
  });

  it("a class that cannot be made still lets the student be added, without a class", async () => {
    const c = calls({ createClass: vi.fn(async () => Promise.reject(new Error("no"))) });
    const outcome = await saveStudent({ orgId: "o1", values, classId: null, className: "" }, c);
    expect(c.addStudent).toHaveBeenCalledWith(expect.objectContaining({ classId: null }));
    expect(outcome).toEqual({ kind: "saved", studentId: "new-student" });
  });

  it("an invalid form sends nothing; a refused student is a failure", async () => {
    const invalid = calls();
    expect((await saveStudent({ orgId: "o1", values: { ...values, lastName: "" }, classId: null, className: "" }, invalid)).kind).toBe("invalid");
    expect(invalid.createClass).not.toHaveBeenCalled();
    expect(invalid.addStudent).not.toHaveBeenCalled();
    const refused = calls({ addStudent: vi.fn(async () => Promise.reject(new Error("no"))) });
    expect(await saveStudent({ orgId: "o1", values, classId: "c1", className: "" }, refused)).toEqual({ kind: "failed" });
  });
});
