import type { Me, Membership } from "@velmora/api";
import { describe, expect, it } from "vitest";
import { groupSecret } from "./mfa/AppSetup";
import { codeErrorText, keepCodeDigits, WRONG_CODE } from "./mfa/CodeEntry";
import { svgMarkup } from "./mfa/QrCode";
import { methodsSentence } from "./mfa/TwoStepMethods";
import { twoStepSubtitle } from "./mfa/TwoStepStatusRow";
import { reminderVisible, snoozeUntil, SNOOZE_MS } from "./mfa/TwoStepReminder";
import { suggestedWorkspaceName } from "./onboarding/ClassroomForm";
import { canCreateOrganization, schoolsToSend, staffDomain } from "./onboarding/CreateOrganizationForm";
import { movableWorkspace } from "./onboarding/JoinFlow";
import { startingMode } from "./onboarding/Onboarding";
import { joinCodeToKeep } from "./join/keepJoinCode";

describe("onboarding", () => {
  it.each([
    ["family", "join"],
    ["district", "organization"],
    ["staff", "create"],
    [undefined, "create"],
  ])("intended_role %j starts in %j", (role, mode) => {
    expect(startingMode(role)).toBe(mode);
  });

  it.each([
    ["Ana María de la López", "López's Classroom"],
    ["  Kim  ", "Kim's Classroom"],
    ["", ""],
    [undefined, ""],
    [42, ""],
  ])("full name %j suggests %j", (name, suggestion) => {
    expect(suggestedWorkspaceName(name)).toBe(suggestion);
  });

  it.each([
    ["pat@Springfield.K12.US", "springfield.k12.us"],
    ["odd@name@school.org", "school.org"],
    ["no-at-sign", ""],
    [undefined, ""],
  ])("staff domain of %j is %j", (email, domain) => {
    expect(staffDomain(email)).toBe(domain);
  });

  it("a district needs a named school; one school sends its own name", () => {
    expect(canCreateOrganization("district", "Springfield", true, ["  "])).toBe(false);
    expect(canCreateOrganization("district", "Springfield", true, ["", " Lincoln "])).toBe(true);
    expect(canCreateOrganization("district", "Springfield", false, ["Lincoln"])).toBe(false);
    expect(canCreateOrganization("school", " L ", true, [])).toBe(false);
    expect(canCreateOrganization("school", "Lincoln", true, [""])).toBe(true);
    expect(schoolsToSend("school", " Lincoln ", ["ignored"])).toEqual(["Lincoln"]);
    expect(schoolsToSend("district", "D", [" A ", "", "B"])).toEqual(["A", "B"]);
  });

  const membership = (org: string, role: Membership["role"], kind: "personal" | "school" | "district"): Membership =>
    ({ id: `m-${org}`, org_id: org, user_id: "u", role, school_id: null, status: "active", organizations: { id: org, name: org, kind } }) as Membership;
  const me = (...memberships: Membership[]): Me => ({ profile: { id: "u", full_name: null, preferred_language: null }, memberships, active: memberships[0] ?? null, role: null, isStaff: false });

  it.each([
    ["case manager with a personal workspace joining a school", membership("school", "case_manager", "school"), [membership("mine", "case_manager", "personal")], "mine"],
    ["SPED coordinator's own workspace", membership("district", "gen_ed_teacher", "district"), [membership("mine", "sped_coordinator", "personal")], "mine"],
    ["guardian joining a class", membership("school", "guardian", "school"), [membership("mine", "case_manager", "personal")], null],
    ["joining another personal workspace", membership("theirs", "para", "personal"), [membership("mine", "case_manager", "personal")], null],
    ["a personal workspace where the user is only a para", membership("school", "case_manager", "school"), [membership("mine", "para", "personal")], null],
  ])("%s: offers to move %j", (_case, joined, others, expected) => {
    expect(movableWorkspace(me(...others, joined), joined)?.org_id ?? null).toBe(expected);
  });
});

describe("a join link opened during onboarding", () => {
  const frame = { ready: true, signedIn: true, fullySetUp: false };
  it.each([
    ["kept for onboarding", frame, "/join", { code: "abcd-1234" }, "abcd-1234"],
    ["a numeric code kept as text", frame, "/join", { code: 12345678 }, "12345678"],
    ["used by the join page once set up", { ...frame, fullySetUp: true }, "/join", { code: "X" }, null],
    ["saved by the join page itself when signed out", { ...frame, signedIn: false }, "/join", { code: "X" }, null],
    ["not before the frame knows", { ...frame, ready: false }, "/join", { code: "X" }, null],
    ["not for the confirm page", frame, "/confirm", { code: "X" }, null],
    ["not without a code", frame, "/join", {}, null],
  ])("%s", (_case, f, path, search, kept) => {
    expect(joinCodeToKeep(f, path, search)).toBe(kept);
  });
});

describe("two-step sign-in", () => {
  it.each([
    ["12 34 56", "123456"],
    ["abc1234567", "123456"],
    ["１２３", ""],
    ["", ""],
  ])("code field keeps %j as %j", (typed, kept) => {
    expect(keepCodeDigits(typed)).toBe(kept);
  });

  it("a refused code reads as a stale code; other errors keep their own text", () => {
    expect(codeErrorText({ message: "Invalid TOTP code entered" })).toBe(WRONG_CODE);
    expect(codeErrorText({ message: "Failed to fetch" })).toBe("You appear to be offline. Check your connection and try again.");
  });

  it("groups the setup key by four and unwraps the QR data URL", () => {
    expect(groupSecret("ABCDEFGHIJ")).toBe("ABCD EFGH IJ");
    expect(svgMarkup("data:image/svg+xml;utf-8,<svg/>")).toBe("<svg/>");
    expect(svgMarkup("data:image/svg+xml;utf-8,%3Csvg%2F%3E")).toBe("<svg/>");
    expect(svgMarkup("data:text/html,<script>")).toBeNull();
  });

  it.each([
    [[], "No sign-in methods yet."],
    [[{ id: "a", factor_type: "totp", status: "verified" }], "You confirm it’s you with an authenticator app."],
    [
      [
        { id: "a", factor_type: "totp", status: "verified" },
        { id: "b", factor_type: "webauthn", status: "verified" },
      ],
      "You confirm it’s you with a passkey or an authenticator app.",
    ],
  ])("methods %j read %j", (factors, first) => {
    expect(methodsSentence(factors)).toBe(`${first} Having both means you can still get in if you lose a device.`);
  });

  const now = 1_800_000_000_000;
  const base = { isStaff: true, requireStaffMfa: false, nextLevel: "aal1", snooze: 0, now };
  it.each([
    ["staff without an authenticator", base, true],
    ["a guardian", { ...base, isStaff: false }, false],
    ["staff whose organization requires the step", { ...base, requireStaffMfa: true }, false],
    ["staff with an authenticator", { ...base, nextLevel: "aal2" }, false],
    ["before the snooze was read", { ...base, snooze: null }, false],
    ["while snoozed", { ...base, snooze: now + 1 }, false],
    ["once the snooze has passed", { ...base, snooze: now }, true],
  ])("reminder for %s: %s", (_case, inputs, shown) => {
    expect(reminderVisible(inputs)).toBe(shown);
  });

  it.each([
    [true, true, "On. Your account is protected"],
    [true, false, "On. Your account is protected"],
    [false, true, "Off. Tap to turn it on and protect student information"],
    [false, false, "Not required for family accounts"],
  ])("status row at aal2=%s for staff=%s reads %j", (on, staff, text) => {
    expect(twoStepSubtitle(on, staff)).toBe(text);
  });

  it("a snooze lasts three days; an unreadable one counts as none", () => {
    expect(SNOOZE_MS).toBe(3 * 24 * 3600 * 1000);
    expect(snoozeUntil("1700000000000")).toBe(1_700_000_000_000);
    expect(snoozeUntil("soon")).toBe(0);
    expect(snoozeUntil(null)).toBe(0);
  });
});
