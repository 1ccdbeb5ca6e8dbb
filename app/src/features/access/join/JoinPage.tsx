import { useRouter } from "@tanstack/react-router";
import { isCompleteJoinCode, savePendingJoinCode, useAuth } from "@velmora/api";
import { Button, LoadingState, useI18n } from "@velmora/ui";
import { useEffect } from "react";
import { AuthShell } from "../shell/AuthShell";
import { JoinFlow } from "../onboarding/JoinFlow";

export function JoinPage({ code }: { code: string | undefined }) {
  const { tr } = useI18n();
  const router = useRouter();
  const { session, loading } = useAuth();

  useEffect(() => {
    if (!loading && !session && code) void savePendingJoinCode(code);
  }, [loading, session, code]);

  if (loading) return <LoadingState />;

  if (!session) {
    return (
      <AuthShell title={tr("You’re invited to Velmora")} subtitle={tr("Create your account or sign in first. Use the email address your invite was sent to.")}>
        <Button size="lg" fullWidth label={tr("Create an account")} onPress={() => void router.navigate({ to: "/sign-up", search: { as: "staff" } })} />
        <Button size="lg" fullWidth variant="secondary" label={tr("I already have an account")} onPress={() => void router.navigate({ to: "/sign-in" })} />
      </AuthShell>
    );
  }

  return (
    <AuthShell title={tr("Join with a code")} subtitle={tr("Your school, district or a colleague invited you to Velmora.")}>
      <JoinFlow initialCode={code} autoSubmit={!!code && isCompleteJoinCode(code)} />
    </AuthShell>
  );
}
