import { describe, expect, it } from "vitest";
import { can, isAdmin, isStaff, ORG_ROLES, roleLabel, type Action, type OrgRole } from "./roles";

const GRANTS: Record<Action, OrgRole[]> = {
  "students.view": ["sped_coordinator", "case_manager", "service_provider", "gen_ed_teacher", "para"],
  "roster.manage": ["sped_coordinator", "case_manager"],
  "post.create": ["school_admin", "sped_coordinator", "case_manager", "service_provider", "gen_ed_teacher"],
  "iep.assist": ["sped_coordinator", "case_manager", "service_provider"],
  "message.sensitive": ["sped_coordinator", "case_manager", "service_provider", "guardian"],
  "org.audit_log": ["district_admin", "school_admin", "sped_coordinator"],
};

describe("permissions", () => {
  it("grants each action to exactly its roles", () => {
    for (const [action, granted] of Object.entries(GRANTS) as [Action, OrgRole[]][]) {
      for (const role of ORG_ROLES) {
        expect([action, role, can(role, action)]).toEqual([action, role, granted.includes(role)]);
      }
    }
  });

  it("denies everything without a role", () => {
    for (const action of Object.keys(GRANTS) as Action[]) {
      expect(can(null, action)).toBe(false);
      expect(can(undefined, action)).toBe(false);
    }
    expect([isStaff(null), isAdmin(null), isStaff(""), isAdmin(undefined)]).toEqual([false, false, false, false]);
  });

  it("classifies staff and administrators", () => {
    expect(ORG_ROLES.filter(isStaff)).toEqual(ORG_ROLES.filter((r) => r !== "guardian"));
    expect(ORG_ROLES.filter(isAdmin)).toEqual(["district_admin", "school_admin"]);
  });
});

describe("roleLabel", () => {
  it.each([
    ["district_admin", "district", undefined, "District admin"],
    ["district_admin", "school", undefined, "Administrator"],
    ["case_manager", "personal", false, "Teacher"],
    ["case_manager", "personal", true, "Special education teacher"],
    ["case_manager", "personal", undefined, "Special education teacher"],
    ["case_manager", "school", false, "Special education teacher"],
    ["guardian", "school", undefined, "Parent / guardian"],
  ] as const)("%s in a %s org (iep tools %s) is %s", (role, kind, iep, label) => {
    expect(roleLabel(role, kind, iep)).toBe(label);
  });
});
