import type { Me } from "@velmora/api";

export interface AssuranceLevel {
  currentLevel: string | null;
  nextLevel: string | null;
}

export interface FrameInputs {
  authLoading: boolean;
  signedIn: boolean;
  me: Me | undefined;
  meLoading: boolean;
  mfa: AssuranceLevel | undefined;
  mfaLoading: boolean;
}

export interface FrameState {
  signedIn: boolean;
  hasOrganization: boolean;
  secondStepSatisfied: boolean;
  ready: boolean;
  fullySetUp: boolean;
}

/** Staff of an organization that requires it need "aal2"; everyone else only when a factor is already enrolled. */
export function isSecondStepSatisfied(me: Me | undefined, mfa: AssuranceLevel | undefined): boolean {
  const required = !!me?.isStaff && !!me.active?.organizations?.require_staff_mfa;
  if (mfa?.currentLevel === "aal2") return true;
  return !required && mfa?.nextLevel !== "aal2";
}

export function frameState(i: FrameInputs): FrameState {
  const hasOrganization = !!i.me?.active;
  const secondStepSatisfied = isSecondStepSatisfied(i.me, i.mfa);
  const ready = !(i.authLoading || (i.signedIn && (i.meLoading || i.mfaLoading)));
  return {
    signedIn: i.signedIn,
    hasOrganization,
    secondStepSatisfied,
    ready,
    fullySetUp: ready && i.signedIn && hasOrganization && secondStepSatisfied,
  };
}

export type Area = "always" | "signedOut" | "onboarding" | "application" | "joinConfirm";

/** Where a screen of `area` sends the user when its guard does not hold (null: it may show). */
export function guardRedirect(area: Area, f: FrameState): string | null {
  switch (area) {
    case "always":
      return null;
    case "signedOut":
      return f.signedIn ? "/" : null;
    case "onboarding":
      if (!f.signedIn) return "/sign-in";
      return !f.hasOrganization || !f.secondStepSatisfied ? null : "/";
    case "application":
      if (!f.signedIn) return "/sign-in";
      return f.hasOrganization && f.secondStepSatisfied ? null : "/onboarding";
    case "joinConfirm":
      return !f.signedIn || (f.hasOrganization && f.secondStepSatisfied) ? null : "/onboarding";
  }
}
