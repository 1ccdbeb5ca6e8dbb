import type { School } from "@velmora/api";
import type { OrgRole } from "@velmora/shared";
import { describe, expect, it } from "vitest";
import { assignableRoles, domainsList, initialInviteSchool, initialZone, mayEditMember, passesSchoolFilter, schoolChoices, showsSchoolFilter, zoneLabel, type Administrator } from "./logic";

const school = (id: string, name: string): School => ({ id, org_id: "o", name, time_zone: "America/Chicago" });
const SCHOOLS = [school("w", "Westside Middle"), school("l", "Lincoln Elementary")];
const admin = (role: OrgRole, schoolId: string | null = null): Administrator => ({ userId: "me", role, schoolId });

describe("staff administration rules", () => {
  it.each([
    ["district admin", "district_admin", ["district_admin", "school_admin", "sped_coordinator", "case_manager", "service_provider", "gen_ed_teacher", "para"]],
    ["school admin", "school_admin", ["sped_coordinator", "case_manager", "service_provider", "gen_ed_teacher", "para"]],
  ] as const)("a %s may give these roles", (_who, role, roles) => {
    expect(assignableRoles(role)).toEqual(roles);
  });

  it.each([
    ["own row, even for a district admin", admin("district_admin"), { user_id: "me", role: "district_admin", school_id: null }, false],
    ["district admin: another admin", admin("district_admin"), { user_id: "x", role: "school_admin", school_id: "w" }, true],
    ["school admin: a teacher of their school", admin("school_admin", "w"), { user_id: "x", role: "case_manager", school_id: "w" }, true],
    ["school admin: a teacher of another school", admin("school_admin", "w"), { user_id: "x", role: "case_manager", school_id: "l" }, false],
    ["school admin: a district-wide teacher", admin("school_admin", "w"), { user_id: "x", role: "para", school_id: null }, false],
    ["school admin: another admin of their school", admin("school_admin", "w"), { user_id: "x", role: "school_admin", school_id: "w" }, false],
    ["admin without a school: a teacher without one (both none)", admin("school_admin", null), { user_id: "x", role: "para", school_id: null }, true],
  ] as const)("may edit: %s", (_case, user, member, editable) => {
    expect(mayEditMember(member, user)).toBe(editable);
  });

  it.each([
    ["district admin, schools", admin("district_admin"), SCHOOLS, "l"],
    ["district admin, no schools", admin("district_admin"), [], null],
    ["school admin: their own school", admin("school_admin", "w"), SCHOOLS, "w"],
  ] as const)("a new invitation's school: %s", (_case, user, schools, id) => {
    expect(initialInviteSchool(user, schools)).toBe(id);
  });

  it("district-wide is offered except on an invitation of a school admin", () => {
    const ids = (forInvitation: boolean, role: OrgRole) => schoolChoices(SCHOOLS, role, forInvitation).map((c) => c.id);
    expect(ids(true, "case_manager")).toEqual(["w", "l", null]);
    expect(ids(true, "school_admin")).toEqual(["w", "l"]);
    expect(ids(false, "school_admin")).toEqual(["w", "l", null]);
  });

  it("the school filter: district admins with two schools or more; no school means district-wide", () => {
    expect([showsSchoolFilter("district_admin", SCHOOLS), showsSchoolFilter("district_admin", SCHOOLS.slice(1)), showsSchoolFilter("school_admin", SCHOOLS)]).toEqual([true, false, false]);
    const members = [{ school_id: "w" }, { school_id: null }, { school_id: "l" }];
    expect(members.filter((m) => passesSchoolFilter(m, { kind: "none" }))).toEqual([{ school_id: null }]);
    expect(members.filter((m) => passesSchoolFilter(m, { kind: "school", id: "l" }))).toEqual([{ school_id: "l" }]);
    expect(members.filter((m) => passesSchoolFilter(m, { kind: "all" }))).toHaveLength(3);
  });

  it.each([
    [["maple.k12.us", "@maple.org"], "@maple.k12.us or @maple.org"],
    [[], null],
    [null, null],
  ])("domains %j read %s", (domains, text) => {
    expect(domainsList(domains)).toBe(text);
  });
});

describe("school time zones", () => {
  it.each([
    ["Pacific/Honolulu", "Hawaii"],
    ["America/Phoenix", "Arizona"],
    ["Europe/Berlin", null],
  ])("%s is labelled %s", (zone, label) => {
    expect(zoneLabel(zone)).toBe(label);
  });

  it.each([
    ["an existing school keeps its zone, even outside the form's five", "Pacific/Honolulu", "America/New_York", "Pacific/Honolulu"],
    ["a new school starts at the device's zone", undefined, "America/Denver", "America/Denver"],
    ["a new school on a device in Alaska", undefined, "America/Anchorage", "America/Anchorage"],
    ["a device zone outside the table gives Central", undefined, "Europe/Berlin", "America/Chicago"],
  ])("%s", (_case, schoolZone, device, zone) => {
    expect(initialZone(schoolZone, device)).toBe(zone);
  });
});
