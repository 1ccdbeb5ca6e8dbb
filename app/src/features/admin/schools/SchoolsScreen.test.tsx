import { cleanup, render, screen } from "@testing-library/react";
import type { Me } from "@velmora/api";
import { ThemeProvider } from "@velmora/ui";
import { afterEach, describe, expect, it, vi } from "vitest";

const state = vi.hoisted(() => ({ role: "school_admin", navigated: [] as unknown[], reads: [] as (string | undefined)[] }));

vi.mock("@tanstack/react-router", () => ({ useRouter: () => ({ navigate: (to: unknown) => state.navigated.push(to) }) }));
vi.mock("@velmora/api", async (importOriginal) => {
  const real = await importOriginal<typeof import("@velmora/api")>();
  return {
    ...real,
    useMe: () => ({ data: { profile: { id: "me" }, memberships: [], active: { org_id: "o1", organizations: { id: "o1", name: "Maple", kind: "district" } }, role: state.role, isStaff: true } as unknown as Me }),
    useSchools: (orgId: string | undefined) => (
      state.reads.push(orgId),
      {
        data: [
          { id: "h", org_id: "o1", name: "Kona Elementary", time_zone: "Pacific/Honolulu" },
          { id: "b", org_id: "o1", name: "Berlin Intl", time_zone: "Europe/Berlin" },
        ],
        isLoading: false,
        error: null,
      }
    ),
    useAdminOverview: () => ({ data: [{ school_id: "h", school_name: "Kona Elementary", staff: 4, classes: 2, students: 31, pending_invites: 0, staff_with_mfa: 1 }] }),
    useSaveSchool: () => ({ mutate: vi.fn(), isPending: false, error: null }),
  };
});

const { SchoolsScreen } = await import("./SchoolsScreen");
const show = () =>
  render(
    <ThemeProvider scheme="light">
      <SchoolsScreen />
    </ThemeProvider>,
  );
afterEach(() => {
  cleanup();
  state.navigated = [];
  state.reads = [];
});

describe("the schools screen", () => {
  it("sends anyone but a district admin home, reading nothing", () => {
    const { container } = show();
    expect(state.navigated).toEqual([{ to: "/", replace: true }]);
    expect(container.textContent).toBe("");
    expect(state.reads.every((orgId) => orgId === undefined)).toBe(true);
  });

  it("labels zones from the table, or by their name, with the overview's counts", () => {
    state.role = "district_admin";
    show();
    expect(state.navigated).toEqual([]);
    expect(screen.getByText("Hawaii time · 4 staff · 31 students")).toBeTruthy();
    expect(screen.getByText("Europe/Berlin time")).toBeTruthy();
  });
});
