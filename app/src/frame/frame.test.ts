import type { Me, Membership } from "@velmora/api";
import type { OrgRole } from "@velmora/shared";
import { describe, expect, it } from "vitest";
import { DeepLinkReplay, rememberDeepLink } from "./deepLink";
import { frameState, guardRedirect, isSecondStepSatisfied, type FrameInputs } from "./state";
import { badgeText, countsUnread, fabFor, tabAccessibleName, tabsFor, visibleTabs } from "./tabs";

function me(role: OrgRole | null, requireMfa = false): Me {
  const active = role
    ? ({ id: "m", org_id: "o", user_id: "u", role, school_id: null, status: "active", organizations: { id: "o", name: "Oak", kind: "school", require_staff_mfa: requireMfa } } as Membership)
    : null;
  return { profile: { id: "u", full_name: "Ana", preferred_language: null }, memberships: active ? [active] : [], active, role, isStaff: !!role && role !== "guardian" };
}

const inputs = (over: Partial<FrameInputs>): FrameInputs => ({
  authLoading: false,
  signedIn: true,
  me: me("case_manager"),
  meLoading: false,
  mfa: { currentLevel: "aal1", nextLevel: "aal1" },
  mfaLoading: false,
  ...over,
});

describe("frame state", () => {
  it.each([
    ["staff, org requires the step, aal1", me("case_manager", true), { currentLevel: "aal1", nextLevel: "aal1" }, false],
    ["staff, org requires the step, aal2", me("case_manager", true), { currentLevel: "aal2", nextLevel: "aal2" }, true],
    ["guardian in an org that requires it", me("guardian", true), { currentLevel: "aal1", nextLevel: "aal1" }, true],
    ["enrolled factor not yet verified", me("para"), { currentLevel: "aal1", nextLevel: "aal2" }, false],
    ["no factor, not required", me("para"), { currentLevel: "aal1", nextLevel: "aal1" }, true],
  ])("second step: %s", (_, who, mfa, satisfied) => {
    expect(isSecondStepSatisfied(who, mfa)).toBe(satisfied);
  });

  it("keeps a staff member who lacks the required step in onboarding, though they have an organization", () => {
    const f = frameState(inputs({ me: me("case_manager", true) }));
    expect([f.hasOrganization, f.fullySetUp]).toEqual([true, false]);
    expect(guardRedirect("application", f)).toBe("/onboarding");
    expect(guardRedirect("onboarding", f)).toBeNull();
    expect(guardRedirect("joinConfirm", f)).toBe("/onboarding");
  });

  it("is not ready while the session or, when signed in, Me or the level load", () => {
    expect(frameState(inputs({ authLoading: true })).ready).toBe(false);
    expect(frameState(inputs({ meLoading: true })).ready).toBe(false);
    expect(frameState(inputs({ signedIn: false, meLoading: true, mfaLoading: true, me: undefined })).ready).toBe(true);
  });

  it("treats a failed Me like having no organization", () => {
    const f = frameState(inputs({ me: undefined }));
    expect([f.hasOrganization, f.fullySetUp, guardRedirect("onboarding", f)]).toEqual([false, false, null]);
  });

  it.each([
    ["signed out", { signedIn: false, me: undefined }, { always: null, signedOut: null, onboarding: "/sign-in", application: "/sign-in", joinConfirm: null }],
    ["no organization", { me: me(null) }, { always: null, signedOut: "/", onboarding: null, application: "/onboarding", joinConfirm: "/onboarding" }],
    ["fully set up", {}, { always: null, signedOut: "/", onboarding: "/", application: null, joinConfirm: null }],
  ] as const)("guards when %s", (_, over, expected) => {
    const f = frameState(inputs(over as Partial<FrameInputs>));
    for (const [area, target] of Object.entries(expected)) expect([area, guardRedirect(area as never, f)]).toEqual([area, target]);
  });
});

describe("deep links", () => {
  it.each([
    ["/student/42", "?tab=iep", "/student/42?tab=iep"],
    ["/messages/", "", "/messages"],
    ["/", "?x=1", null],
    ["/sign-in", "?next=1", null],
    ["/join", "?code=ABCD1234", null],
    ["/confirm", "", null],
    ["/reset-password", "", null],
  ])("%s%s is remembered as %s", (path, search, link) => expect(rememberDeepLink(path, search)).toBe(link));

  it("replays the link once and looks for a join code every time", () => {
    const replay = new DeepLinkReplay("/student/42?tab=iep");
    expect(replay.onFullySetUp()).toEqual({ link: "/student/42?tab=iep", checkJoinCode: true });
    expect(replay.onFullySetUp()).toEqual({ link: null, checkJoinCode: true });
  });
});

describe("navigation shell", () => {
  const names = (role: OrgRole, wide = false, showIepTools: boolean | null = null) => {
    const staff = role !== "guardian";
    return visibleTabs(tabsFor({ role, isStaff: staff, showIepTools, wide }), wide).map((t) => t.short ?? t.label);
  };

  it.each([
    ["guardian", false, null, ["Home", "Messages", "Sign-ups", "Resources", "More"]],
    ["school_admin", false, null, ["Home", "Staff", "More"]],
    ["district_admin", false, null, ["Home", "Staff", "Schools", "More"]],
    ["case_manager", false, null, ["Home", "Messages", "Students", "Sign-ups", "IEP", "More"]],
    ["case_manager", true, null, ["Home", "Messages", "Students", "Sign-ups", "IEP", "Market", "More"]],
    ["case_manager", false, false, ["Home", "Messages", "Students", "Sign-ups", "Market", "More"]],
    ["para", false, null, ["Home", "Messages", "Students", "Sign-ups", "Market", "More"]],
  ] as const)("%s (wide %s, IEP tools %s)", (role, wide, iep, expected) => {
    expect(names(role, wide, iep)).toEqual(expected);
  });

  it.each([
    ["guardian", true],
    ["case_manager", true],
    ["para", true],
    ["school_admin", false],
    ["district_admin", false],
  ] as const)("%s asks for the unread count: %s", (role, asks) => {
    expect(countsUnread(tabsFor({ role, isStaff: role !== "guardian", showIepTools: true, wide: true }))).toBe(asks);
  });

  it("keeps the hidden market tab in the navigator", () => {
    expect(tabsFor({ role: "case_manager", isStaff: true, showIepTools: true, wide: false }).some((t) => t.name === "market")).toBe(true);
  });

  it.each([
    ["case_manager", false, "/", "New update"],
    ["case_manager", false, "/messages", "New message"],
    ["case_manager", false, "/students", null],
    ["guardian", false, "/", null],
    ["guardian", false, "/messages", "New message"],
    ["guardian", true, "/students", "New message"],
    ["para", true, "/more", "New message"],
    ["school_admin", true, "/staff", "New update"],
    ["district_admin", true, "/", null],
    ["school_admin", false, "/messages", null],
  ] as const)("floating action for %s (wide %s) on %s: %s", (role, wide, path, label) => {
    const tabs = tabsFor({ role, isStaff: role !== "guardian", showIepTools: true, wide });
    expect(fabFor(role, tabs, wide, path)?.label ?? null).toBe(label);
  });

  it("caps the badge at 9+ while the accessible name keeps the count", () => {
    expect([badgeText(3), badgeText(9), badgeText(12)]).toEqual(["3", "9", "9+"]);
    expect(tabAccessibleName("Messages", 12, "Unread")).toBe("Messages, 12 unread");
    expect(tabAccessibleName("Messages", 0, "Unread")).toBe("Messages");
  });

  it.each([
    ["Marketplace", "Market", "Market"],
    ["IEP Assistant", "IEP", "IEP Assistant"],
    ["Resources", "Resources", "Resources"],
    ["Asistente IEP", "IEP", "IEP"],
  ])("names the %s tab shown as %s so the name starts with the shown words", (label, shown, name) => {
    expect(tabAccessibleName(label, 0, "Unread", shown)).toBe(name);
  });
});
