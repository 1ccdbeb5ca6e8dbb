import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type { Me, Student, TeamMember } from "@velmora/api";
import { ThemeProvider } from "@velmora/ui";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const state = vi.hoisted(() => ({
  role: "case_manager" as string,
  students: [] as unknown[],
  team: [] as unknown[],
  classes: [] as unknown[],
  directory: [] as unknown[],
  calls: {} as Record<string, { mutate: ReturnType<typeof vi.fn>; reset: ReturnType<typeof vi.fn>; isPending: boolean; error: unknown }>,
  opened: [] as string[],
}));

function mutation(name: string) {
  state.calls[name] ??= { mutate: vi.fn(), reset: vi.fn(), isPending: false, error: null };
  return state.calls[name];
}

vi.mock("@velmora/api", async (importOriginal) => {
  const real = await importOriginal<typeof import("@velmora/api")>();
  return {
    ...real,
    useMe: () => ({ data: { profile: { id: "me", full_name: "Dana", preferred_language: null }, memberships: [], active: { org_id: "o1", organizations: { kind: "school" } }, role: state.role, isStaff: true } as unknown as Me }),
    useStudents: () => ({ data: state.students, isPending: false }),
    useClasses: () => ({ data: state.classes }),
    useStudentTeam: () => ({ data: state.team }),
    useStaffDirectory: (_org: string, enabled: boolean) => ({ data: enabled ? state.directory : undefined, isLoading: false }),
    useCreateInvite: () => mutation("invite"),
    useSetGuardianRestriction: () => mutation("restrict"),
    useRemoveGuardian: () => mutation("removeGuardian"),
    useRemoveFromClass: () => mutation("removeFromClass"),
    useSetStudentArchived: () => mutation("archive"),
    useAddTeamMember: () => mutation("addTeamMember"),
  };
});
// every screen the record links to exists here
vi.mock("../routes", () => ({ useScreens: () => ({ exists: () => true, open: (href: string) => state.opened.push(href) }) }));

const { StudentRecordScreen } = await import("./StudentRecordScreen");

const student = (over: Partial<Student>): Student => ({
  id: "s1",
  org_id: "o1",
  first_name: "Samuel",
  last_name: "Lee",
  preferred_name: "Sam",
  grade: "3",
  media_consent: "granted",
  archived_at: null,
  student_guardians: [],
  class_enrollments: [{ class_id: "c1" }],
  ...over,
});
const klass = (id: string, name: string) => ({ id, org_id: "o1", name, school_year: "2026-2027", archived_at: null, created_at: "2026-08-01", class_enrollments: [{ count: 1 }] });
const member = (user_id: string, scope: TeamMember["scope"]) => ({ user_id, scope, profiles: { full_name: user_id === "me" ? "Dana" : "Colleague" } });
const show = () =>
  render(
    <ThemeProvider scheme="light">
      <StudentRecordScreen studentId="s1" />
    </ThemeProvider>,
  );

beforeEach(() => {
  state.role = "case_manager";
  state.calls = {};
  state.opened = [];
  state.classes = [klass("c1", "Room 12"), klass("c2", "Room 14")];
  state.team = [];
  state.directory = [];
});
afterEach(cleanup);

describe("the student record", () => {
  it("a restricted family member: badge, restore, no remove, the warning, and no message button without another connected member", () => {
    state.team = [member("me", "full")];
    state.students = [student({ student_guardians: [{ user_id: "g1", relationship: "parent", access_restricted: true, profiles: { full_name: "Ana Ortiz" } }] })];
    show();
    expect(screen.getByText("Access restricted")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Restore access for Ana Ortiz" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Remove Ana Ortiz" })).toBeNull();
    expect(screen.getByRole("alert").textContent).toContain("A family member has restricted access");
    expect(screen.queryByRole("button", { name: /Message Sam’s family/ })).toBeNull();
    cleanup();
    state.students = [student({ student_guardians: [{ user_id: "g1", relationship: "parent", access_restricted: false, profiles: { full_name: "Ana Ortiz" } }] })];
    show();
    expect(screen.getByRole("button", { name: "Restrict Ana Ortiz’s access" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Remove Ana Ortiz" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Message Sam’s family/ }));
    expect(state.opened).toEqual(["/conversation/new"]);
  });

  it("a special education teacher on the team with services may restrict, and nothing more", () => {
    state.team = [member("me", "services")];
    state.students = [student({ class_enrollments: [{ class_id: "c1" }, { class_id: "c2" }], student_guardians: [{ user_id: "g1", relationship: "parent", access_restricted: false, profiles: { full_name: "Ana Ortiz" } }] })];
    show();
    expect(screen.getByRole("button", { name: "Restrict Ana Ortiz’s access" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Remove Ana Ortiz" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Add a colleague to the team" })).toBeNull();
    expect(screen.queryByText("Remove from roster")).toBeNull();
    expect(screen.queryByRole("button", { name: /^Remove from class: / })).toBeNull();
    expect(screen.getByText("Room 14")).toBeTruthy();
  });

  it("one enrolment shows the class without a way out of it, even for a SPED coordinator", () => {
    state.role = "sped_coordinator";
    state.students = [student({})];
    show();
    expect(screen.getByText("Room 12")).toBeTruthy();
    expect(screen.queryByText("Room 14")).toBeNull();
    expect(screen.queryByRole("button", { name: /^Remove from class: / })).toBeNull();
    expect(screen.getByRole("button", { name: "Remove Sam Lee from the roster" })).toBeTruthy();
  });

  it("a failed removal from a class stays in the dialog; cancelling closes it and clears every call's error", () => {
    state.role = "sped_coordinator";
    state.students = [student({ class_enrollments: [{ class_id: "c1" }, { class_id: "c2" }] })];
    const view = show();
    fireEvent.click(screen.getByRole("button", { name: "Remove from class: Room 14" }));
    const dialog = screen.getByRole("alertdialog", { name: "Remove Sam from Room 14?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Remove from class" }));
    expect(state.calls.removeFromClass!.mutate).toHaveBeenCalledWith({ studentId: "s1", classId: "c2" }, expect.anything());
    state.calls.removeFromClass!.error = new Error("You can only remove students from classes you teach.");
    view.rerender(
      <ThemeProvider scheme="light">
        <StudentRecordScreen studentId="s1" />
      </ThemeProvider>,
    );
    expect(within(screen.getByRole("alertdialog")).getByText("You can only remove students from classes you teach.")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    for (const name of ["restrict", "removeGuardian", "removeFromClass", "archive"]) expect(state.calls[name]!.reset, name).toHaveBeenCalled();
  });

  it("archiving goes back to the roster once the call succeeds", () => {
    state.role = "sped_coordinator";
    state.students = [student({})];
    show();
    fireEvent.click(screen.getByRole("button", { name: "Remove Sam Lee from the roster" }));
    fireEvent.click(within(screen.getByRole("alertdialog", { name: "Remove Sam Lee from your roster?" })).getByRole("button", { name: "Remove student" }));
    const [input, options] = state.calls.archive!.mutate.mock.calls[0]!;
    expect(input).toEqual({ studentId: "s1", archived: true });
    act(() => options.onSuccess());
    expect(state.opened).toEqual(["/students"]);
  });

  it("a student who is not on the live roster is not available", () => {
    state.students = [student({ id: "other" })];
    show();
    expect(screen.getByText("This student isn’t available.")).toBeTruthy();
  });
});

describe("adding a colleague", () => {
  it.each([
    ["a paraprofessional", "para", "Accommodations", "accommodations"],
    ["a special education teacher", "case_manager", "Full record", "full"],
    ["a related service provider", "service_provider", "Services", "services"],
  ])("choosing %s (%s) preselects %s; the colleague already on the team is not offered", (_who, role, label, scope) => {
    state.team = [member("me", "full")];
    state.students = [student({})];
    state.directory = [
      { userId: "me", role: "case_manager", name: "Dana" },
      { userId: "u2", role, name: "Robin" },
    ];
    show();
    fireEvent.click(screen.getByRole("button", { name: "Add a colleague to the team" }));
    const group = screen.getByRole("radiogroup", { name: "Colleague" });
    expect(within(group).queryByText("Dana")).toBeNull();
    expect(screen.queryByRole("radiogroup", { name: "What they can see" })).toBeNull();
    fireEvent.click(within(group).getByRole("radio", { name: /Robin/ }));
    const scopes = screen.getByRole("radiogroup", { name: "What they can see" });
    expect(within(scopes).getByRole("radio", { checked: true }).textContent).toBe(label);
    fireEvent.click(screen.getByRole("button", { name: "Add to team" }));
    expect(state.calls.addTeamMember!.mutate).toHaveBeenCalledWith({ studentId: "s1", userId: "u2", scope }, expect.anything());
  });
});
