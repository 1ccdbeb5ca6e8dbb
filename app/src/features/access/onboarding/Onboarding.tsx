import { isCompleteJoinCode, useAuth, useMe, useSignOut } from "@velmora/api";
import { Button, LoadingState, SegmentedControl, useI18n } from "@velmora/ui";
import { useEffect, useRef, useState } from "react";
import { AuthShell } from "../shell/AuthShell";
import { MfaSetup } from "../mfa/MfaSetup";
import { ClassroomForm } from "./ClassroomForm";
import { CreateOrganizationForm } from "./CreateOrganizationForm";
import { JoinFlow } from "./JoinFlow";
import { usePendingJoinCode } from "./pendingCode";

export type OnboardingMode = "create" | "organization" | "join";

export function startingMode(intendedRole: unknown): OnboardingMode {
  return intendedRole === "family" ? "join" : intendedRole === "district" ? "organization" : "create";
}

const TITLES: Record<OnboardingMode, string> = {
  join: "Enter your join code",
  organization: "Set up your school or district",
  create: "Set up your classroom",
};

export function Onboarding() {
  const { tr } = useI18n();
  const { user } = useAuth();
  const me = useMe();
  const signOut = useSignOut();
  const metadata = (user?.user_metadata ?? {}) as Record<string, unknown>;
  const family = metadata.intended_role === "family";
  const [mode, setMode] = useState<OnboardingMode>(() => startingMode(metadata.intended_role));
  const active = me.data?.active ?? null;
  const pendingCode = usePendingJoinCode(!!me.data && !active);

  // the taken code is submitted once, not again when the user comes back to "join"
  const autoSubmitLeft = useRef(true);

  useEffect(() => {
    if (pendingCode) setMode("join");
  }, [pendingCode]);

  useEffect(() => {
    if (mode === "join" && pendingCode) autoSubmitLeft.current = false;
  }, [mode, pendingCode]);

  const signOutButton = <Button variant="ghost" label={tr("Sign out")} onPress={() => void signOut()} />;

  if (!me.data) return <LoadingState />;

  if (active) {
    const required = !!active.organizations?.require_staff_mfa;
    return (
      <AuthShell
        title={tr(required ? "Secure your account" : "Confirm it’s you")}
        subtitle={tr(required ? "Your school requires two-step verification to protect student information." : "You turned on two-step verification for your account.")}
      >
        <MfaSetup />
        {signOutButton}
      </AuthShell>
    );
  }

  // the create/join variant waits for the pending code so that a join link opens in "join"
  if (pendingCode === undefined) return <LoadingState />;

  const subtitle =
    mode === "join"
      ? tr(family ? "Your child’s teacher or school shared an 8-character code with you." : "Your school, district or a colleague shared an 8-character code with you.")
      : mode === "organization"
        ? tr("Create an admin account for your school or district, then invite your teachers.")
        : tr("Create a private workspace for your students and families. You can invite colleagues later.");

  return (
    <AuthShell title={tr(TITLES[mode])} subtitle={subtitle}>
      {family ? null : (
        <SegmentedControl<OnboardingMode>
          label={tr("How are you joining?")}
          options={[
            { value: "create", label: tr("My classroom") },
            { value: "organization", label: tr("School or district") },
            { value: "join", label: tr("I have a code") },
          ]}
          value={mode}
          onChange={setMode}
        />
      )}
      {mode === "create" ? <ClassroomForm fullName={metadata.full_name} /> : mode === "organization" ? <CreateOrganizationForm /> : <JoinFlow initialCode={pendingCode} autoSubmit={autoSubmitLeft.current && !!pendingCode && isCompleteJoinCode(pendingCode)} />}
      {signOutButton}
    </AuthShell>
  );
}
