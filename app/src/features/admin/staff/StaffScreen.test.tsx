import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type { Me } from "@velmora/api";
import { ThemeProvider } from "@velmora/ui";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const state = vi.hoisted(() => ({ role: "school_admin", schoolId: "w" as string | null, sent: [] as unknown[] }));

const member = (id: string, name: string, role: string, school_id: string | null, extra = {}) => ({
  membership_id: `m-${id}`,
  user_id: id,
  full_name: name,
  email: `${id}@maple.k12.us`,
  role,
  school_id,
  status: "active",
  last_sign_in_at: null,
  mfa_enabled: false,
  ...extra,
});
const STAFF = [
  member("me", "Pat Admin", "school_admin", "w"),
  member("t1", "Ana Ortiz", "case_manager", "w"),
  member("t2", "Ben Cho", "para", "l"),
  member("t3", "Cy Dee", "school_admin", "w"),
  member("t4", "", "gen_ed_teacher", null, { status: "suspended" }),
];

vi.mock("@velmora/api", async (importOriginal) => {
  const real = await importOriginal<typeof import("@velmora/api")>();
  const mutation = { mutate: vi.fn(), reset: vi.fn(), isPending: false, error: null };
  return {
    ...real,
    useMe: () => ({
      data: {
        profile: { id: "me" },
        memberships: [],
        active: { org_id: "o1", school_id: state.schoolId, organizations: { id: "o1", name: "Maple", kind: "district", email_domains: ["maple.k12.us"] } },
        role: state.role,
        isStaff: true,
      } as unknown as Me,
    }),
    useSchools: () => ({
      data: [
        { id: "w", org_id: "o1", name: "Westside Middle", time_zone: "America/Chicago" },
        { id: "l", org_id: "o1", name: "Lincoln Elementary", time_zone: "America/Chicago" },
      ],
    }),
    useOrgStaff: () => ({ data: STAFF, isLoading: false, error: null }),
    usePendingStaffInvites: () => ({ data: [] }),
    useRevokeInvite: () => mutation,
    useUpdateStaff: () => mutation,
    useInviteStaff: () => ({ ...mutation, mutate: (input: unknown) => state.sent.push(input) }),
  };
});

const { StaffScreen } = await import("./StaffScreen");
const show = () =>
  render(
    <ThemeProvider scheme="light">
      <StaffScreen />
    </ThemeProvider>,
  );
const row = (name: RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const radios = (group: string) =>
  within(screen.getByRole("radiogroup", { name: group }))
    .getAllByRole("radio")
    .map((r) => r.getAttribute("aria-label"));

beforeEach(() => {
  state.role = "school_admin";
  state.schoolId = "w";
  state.sent = [];
});
afterEach(cleanup);

describe("the staff screen", () => {
  it("a school admin opens only non-administrators of their own school, never their own row", () => {
    show();
    expect([/^Pat Admin,/, /^Ana Ortiz,/, /^Ben Cho,/, /^Cy Dee,/, /^t4@maple/].map((name) => row(name).disabled)).toEqual([true, false, true, true, true]);
    expect(screen.getByText("Access paused")).toBeTruthy();
    expect(screen.queryByRole("radiogroup", { name: "Show staff at" })).toBeNull();

    fireEvent.click(row(/^Ana Ortiz,/));
    expect(row(/^Ana Ortiz,/).getAttribute("aria-expanded")).toBe("true");
    expect(radios("Role")).not.toContain("District admin");
    expect(radios("Role")).not.toContain("School admin");
    expect(screen.queryByRole("radiogroup", { name: "School" })).toBeNull();
    expect(screen.getByText(/Pausing access signs them out of this district right away/)).toBeTruthy();
  });

  it("a school admin's invitation goes to their own school, its button counting the addresses", () => {
    show();
    fireEvent.click(screen.getByRole("button", { name: "Invite staff" }));
    fireEvent.change(screen.getByLabelText("Email addresses"), { target: { value: "a@maple.k12.us, b@maple.k12.us;\nc@maple.k12.us" } });
    fireEvent.click(screen.getByRole("button", { name: "Invite 3 people" }));
    expect(state.sent).toEqual([{ orgId: "o1", emails: ["a@maple.k12.us", "b@maple.k12.us", "c@maple.k12.us"], role: "case_manager", schoolId: "w" }]);
  });

  it("a district admin filters by school, and cannot invite a school admin district-wide", () => {
    state.role = "district_admin";
    state.schoolId = null;
    show();
    fireEvent.click(screen.getByRole("radio", { name: "No school" }));
    expect(screen.queryByRole("button", { name: /^Ana Ortiz,/ })).toBeNull();
    expect(row(/^t4@maple/).disabled).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "Invite staff" }));
    fireEvent.change(screen.getByLabelText("Email addresses"), { target: { value: "a@maple.k12.us" } });
    fireEvent.click(within(screen.getByRole("radiogroup", { name: "School" })).getByRole("radio", { name: "District-wide" }));
    fireEvent.click(within(screen.getAllByRole("radiogroup", { name: "Role" })[0]!).getByRole("radio", { name: "School admin" }));
    expect(radios("School")).toEqual(["Westside Middle", "Lincoln Elementary"]);
    expect(screen.getByRole("button", { name: "Invite" }).getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(within(screen.getByRole("radiogroup", { name: "School" })).getByRole("radio", { name: "Lincoln Elementary" }));
    expect(screen.getByRole("button", { name: "Invite" }).getAttribute("aria-disabled")).toBeNull();
  });
});
