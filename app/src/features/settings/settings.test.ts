import type { Me, Membership } from "@velmora/api";
import { DEFAULT_AUTO_REPLY, type OrgKind, type OrgRole } from "@velmora/shared";
import { describe, expect, it } from "vitest";
import {
  activityDescriptionKey,
  actorKey,
  confirmsDeletion,
  DRAFT_RETENTION,
  DRAFT_RETENTION_FALLBACK,
  MESSAGE_RETENTION,
  MESSAGE_RETENTION_FALLBACK,
  moreCards,
  quietHoursForm,
  quietHoursToSave,
  rawDescription,
  savedRetention,
  shownRetention,
} from "./logic";

function me(role: OrgRole, kind: OrgKind = "district", extra: Partial<Me["profile"]> = {}, memberships = 1): Me {
  const m = (i: number) => ({ id: `m${i}`, org_id: `o${i}`, user_id: "u", role, school_id: null, status: "active", organizations: { id: `o${i}`, name: "Maple", kind } }) as Membership;
  const all = Array.from({ length: memberships }, (_, i) => m(i));
  return { profile: { id: "u", full_name: "Ana", preferred_language: null, ...extra }, memberships: all, active: all[0]!, role, isStaff: role !== "guardian" };
}

describe("which cards the More screen shows", () => {
  const shown = (who: Me, wide = true) =>
    Object.entries(moreCards(who, wide))
      .filter(([, on]) => on)
      .map(([card]) => card);
  it.each([
    ["district admin in a district", me("district_admin"), ["retention", "emailDomains", "activityLog"]],
    ["school admin", me("school_admin", "school"), ["retention", "activityLog"]],
    ["teacher in a personal workspace", me("case_manager", "personal"), ["iepAssistant", "schoolHours", "retention"]],
    ["teacher in a district", me("case_manager"), ["iepAssistant", "schoolHours"]],
    ["SPED coordinator", me("sped_coordinator"), ["iepAssistant", "schoolHours", "activityLog"]],
    ["family member with two children's schools", me("guardian", "school", {}, 2), ["workspaces", "photoPermission"]],
  ])("%s", (_who, who, cards) => {
    expect(shown(who)).toEqual(cards);
  });

  it.each([
    ["narrow, IEP tools on", me("case_manager"), false, true],
    ["wide window", me("case_manager"), true, false],
    ["IEP tools turned off", me("case_manager", "district", { show_iep_tools: false }), false, false],
    ["general education teacher (no IEP Assistant tab)", me("gen_ed_teacher"), false, false],
  ])("the marketplace row: %s", (_case, who, wide, row) => {
    expect(moreCards(who, wide).marketplace).toBe(row);
  });
});

describe("school hours", () => {
  it.each([
    ["no stored hours: off, 16:00–07:30, weekend on, the default reply", null, { enabled: false, start: "16:00", end: "07:30", weekend: true, autoReply: DEFAULT_AUTO_REPLY }],
    [
      "stored hours with weekdays only",
      { enabled: true, start: "17:00", end: "06:30", timeZone: "America/Denver", quietDays: [], autoReply: "Back tomorrow." },
      { enabled: true, start: "17:00", end: "06:30", weekend: false, autoReply: "Back tomorrow." },
    ],
    ["a malformed value", "16:00", { enabled: false, start: "16:00", end: "07:30", weekend: true, autoReply: DEFAULT_AUTO_REPLY }],
  ])("opens with %s", (_case, stored, form) => {
    expect(quietHoursForm(stored)).toEqual(form);
  });

  it.each([
    ["weekend on, reply trimmed", { weekend: true, autoReply: "  Back soon.  " }, [0, 6], "Back soon."],
    ["weekend off", { weekend: false, autoReply: "Back soon." }, [], "Back soon."],
    ["an emptied reply", { weekend: true, autoReply: "   " }, [0, 6], DEFAULT_AUTO_REPLY],
  ])("saves %s", (_case, over, quietDays, autoReply) => {
    const form = { ...quietHoursForm(null), enabled: true, ...over };
    expect(quietHoursToSave(form, "America/Chicago")).toEqual({ enabled: true, start: "16:00", end: "07:30", timeZone: "America/Chicago", quietDays, autoReply });
  });
});

describe("retention", () => {
  it.each([
    ["a choice shows and saves as itself", 1095, null, MESSAGE_RETENTION, MESSAGE_RETENTION_FALLBACK, 1095, 1095],
    ["an odd stored value shows the fallback but is saved unchanged", 400, null, MESSAGE_RETENTION, MESSAGE_RETENTION_FALLBACK, 2555, 400],
    ["another choice made replaces the odd value", 400, 365, MESSAGE_RETENTION, MESSAGE_RETENTION_FALLBACK, 2555, 365],
    ["nothing stored: the fallback", null, null, DRAFT_RETENTION, DRAFT_RETENTION_FALLBACK, 90, 90],
  ])("%s", (_case, stored, chosen, table, fallback, shown, saved) => {
    expect(shownRetention(stored, table, fallback)).toBe(shown);
    expect(savedRetention(chosen, stored, fallback)).toBe(saved);
  });
});

describe("the activity log", () => {
  const entry = (action: string, entity_type: string, changed?: string[]) => ({ action, entity_type, metadata: changed ? { changed } : null });
  it.each([
    [entry("create", "organizations"), "created this account"],
    [entry("update", "memberships", ["role"]), "changed someone’s role or school"],
    [entry("update", "memberships", ["status", "role"]), "changed someone’s access"],
    [entry("update", "memberships"), "changed someone’s role or school"],
    [entry("delete", "student_team"), "changed who works with a student"],
    [entry("insert", "student_guardians"), "changed a student’s family access"],
    [entry("read", "sensitive_message"), "opened a protected IEP or medical message"],
    [entry("export", "account"), "downloaded their data"],
    [entry("create", "student_team"), null],
  ])("%j reads %s", (e, key) => {
    expect(activityDescriptionKey(e)).toBe(key);
  });

  it("an unknown pair reads as its words", () => {
    expect(rawDescription({ action: "reset_password", entity_type: "user_accounts" })).toBe("reset password user accounts");
  });

  it.each([
    [{ actor_id: "u1", actorName: "Ana Ortiz" }, { name: "Ana Ortiz" }],
    [{ actor_id: "u1", actorName: null }, { key: "A family member or former user" }],
    [{ actor_id: null, actorName: null }, { name: "Velmora" }],
  ])("actor %j", (e, actor) => {
    expect(actorKey(e)).toEqual(actor);
  });
});

describe("deleting the account", () => {
  it.each([
    ["delete", false],
    ["  DELETE  ", true],
    ["DELETE!", false],
  ])("typing %j confirms the deletion: %s", (typed, ok) => {
    expect(confirmsDeletion(typed)).toBe(ok);
  });
});
