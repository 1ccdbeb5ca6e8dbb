import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { Me } from "@velmora/api";
import { ThemeProvider } from "@velmora/ui";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const state = vi.hoisted(() => ({
  role: "case_manager",
  students: [] as unknown[],
  classes: [] as unknown[],
  removed: [] as unknown[],
  opened: [] as string[],
}));

vi.mock("@velmora/api", async (importOriginal) => {
  const real = await importOriginal<typeof import("@velmora/api")>();
  return {
    ...real,
    useMe: () => ({ data: { profile: { id: "me" }, memberships: [], active: { org_id: "o1" }, role: state.role, isStaff: true } as unknown as Me }),
    useStudents: () => ({ data: state.students, isLoading: false }),
    useClasses: () => ({ data: state.classes }),
    useArchivedStudents: () => ({ data: state.removed }),
    useSetStudentArchived: () => ({ mutate: vi.fn(), reset: vi.fn(), isPending: false, error: null }),
  };
});
vi.mock("../routes", () => ({ useScreens: () => ({ exists: () => true, open: (href: string) => state.opened.push(href) }) }));

const { RosterScreen } = await import("./RosterScreen");

const student = (id: string, first: string, classIds: string[]) => ({
  id,
  org_id: "o1",
  first_name: first,
  last_name: "Lee",
  preferred_name: null,
  grade: null,
  media_consent: "granted",
  archived_at: null,
  student_guardians: [],
  class_enrollments: classIds.map((class_id) => ({ class_id })),
});
const klass = (id: string, name: string) => ({ id, name, org_id: "o1", school_year: "2026-2027", archived_at: null, created_at: "", class_enrollments: [{ count: 0 }] });
const show = () =>
  render(
    <ThemeProvider scheme="light">
      <RosterScreen />
    </ThemeProvider>,
  );

beforeEach(() => {
  state.role = "case_manager";
  state.opened = [];
  state.students = [student("s1", "Ana", ["c1"])];
  state.classes = [klass("c1", "Room 12")];
  state.removed = [{ id: "s9", first_name: "Old", last_name: "Timer", preferred_name: null, grade: null, archived_at: "2026-01-05T12:00:00Z" }];
});
afterEach(cleanup);

describe("the roster screen", () => {
  it.each([
    ["a special education teacher", "case_manager", true],
    ["a SPED coordinator", "sped_coordinator", true],
    ["a general education teacher", "gen_ed_teacher", false],
    ["a paraprofessional", "para", false],
  ])("%s: adding and the removed students only with roster.manage", (_who, role, manages) => {
    state.role = role;
    show();
    expect(!!screen.queryByRole("button", { name: "Add student" })).toBe(manages);
    expect(!!screen.queryByText("Removed students")).toBe(manages);
    cleanup();
    state.students = [];
    show();
    screen.getByText("Your roster is empty");
    expect(!!screen.queryByRole("button", { name: "Add your first student" })).toBe(manages);
  });

  it("the class filter shows with two classes; a class without students shows the empty roster", () => {
    show();
    expect(screen.queryByRole("radiogroup", { name: "Filter by class" })).toBeNull();
    cleanup();
    state.classes = [klass("c1", "Room 12"), klass("c2", "Room 14")];
    show();
    fireEvent.click(screen.getByRole("radio", { name: "Room 14" }));
    screen.getByText("Your roster is empty");
    fireEvent.click(screen.getByRole("radio", { name: "All" }));
    fireEvent.click(screen.getByRole("button", { name: /^Ana Lee/ }));
    expect(state.opened).toEqual(["/student/s1"]);
  });

  it("removed students start collapsed and are hidden entirely when there are none", () => {
    show();
    const toggle = screen.getByRole("button", { name: "Show 1" });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByText("Old Timer")).toBeNull();
    fireEvent.click(toggle);
    screen.getByText("Old Timer");
    expect(screen.getByRole("button", { name: "Hide" }).getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Restore Old Timer" }));
    screen.getByRole("alertdialog", { name: "Restore Old Timer?" });
    cleanup();
    state.removed = [];
    show();
    expect(screen.queryByText("Removed students")).toBeNull();
  });
});
