import { describe, expect, it } from "vitest";
import { buildMe, type Membership, type Profile } from "./me";

const profile: Profile = { id: "u1", full_name: "Ana", preferred_language: null };
const m = (org_id: string, role: Membership["role"]): Membership => ({
  id: `m-${org_id}`,
  org_id,
  user_id: "u1",
  role,
  school_id: null,
  status: "active",
  organizations: null,
});

describe("Me", () => {
  it.each([
    ["no memberships", [], null, null],
    ["stored choice", [m("a", "case_manager"), m("b", "guardian")], "b", "b"],
    ["stored choice that is gone", [m("a", "guardian"), m("b", "para")], "gone", "b"],
    ["first staff membership", [m("a", "guardian"), m("b", "school_admin"), m("c", "para")], null, "b"],
    ["only guardian memberships", [m("a", "guardian"), m("b", "guardian")], "", "a"],
  ])("%s", (_, memberships, preferred, activeOrg) => {
    const me = buildMe(profile, memberships, preferred);
    expect(me.active?.org_id ?? null).toBe(activeOrg);
    expect(me.role).toBe(me.active?.role ?? null);
    expect(me.isStaff).toBe(!!me.active && me.active.role !== "guardian");
    expect(me.memberships).toBe(memberships);
  });
});
