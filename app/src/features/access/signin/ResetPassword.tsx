import { useRouter } from "@tanstack/react-router";
import { friendlyError, redeemLinkCodeFromUrl, updatePassword, useAuth } from "@velmora/api";
import { firstPasswordProblem } from "../schemas";
import { Banner, Button, LoadingState, Text, TextField, useI18n } from "@velmora/ui";
import { useEffect, useState } from "react";
import { AuthShell } from "../shell/AuthShell";
import { AuthForm } from "../shell/AuthForm";

/** Waits while a reset link opened in another browser is redeemed, so it does not read "Link expired" meanwhile. */
function useRedeemedRecoveryLink(): boolean {
  const [redeeming, setRedeeming] = useState(() => new URL(window.location.href).searchParams.has("code"));
  useEffect(() => {
    if (!redeeming) return;
    void redeemLinkCodeFromUrl("recovery").finally(() => setRedeeming(false));
  }, [redeeming]);
  return redeeming;
}

export function ResetPassword() {
  const { tr } = useI18n();
  const router = useRouter();
  const { session, loading } = useAuth();
  const redeeming = useRedeemedRecoveryLink();
  const [password, setPassword] = useState("");
  const [repeat, setRepeat] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState(false);

  if (loading || redeeming) return <LoadingState />;

  if (done) {
    return (
      <AuthShell title={tr("Password updated")} subtitle={tr("You’re signed in with your new password.")}>
        <Button size="lg" label={tr("Continue")} onPress={() => void router.navigate({ to: "/", replace: true })} />
      </AuthShell>
    );
  }

  if (!session) {
    return (
      <AuthShell title={tr("Link expired")} subtitle={tr("Password reset links work once and expire after an hour.")}>
        <Button label={tr("Back to sign in")} onPress={() => void router.navigate({ to: "/sign-in", replace: true })} />
      </AuthShell>
    );
  }

  async function submit() {
    if (busy) return;
    setError(null);
    const problem = firstPasswordProblem(password);
    if (problem) {
      setError(tr(problem));
      return;
    }
    if (password !== repeat) {
      setError(tr("The two passwords don’t match."));
      return;
    }
    setBusy(true);
    const failure = await updatePassword(password);
    setBusy(false);
    if (failure) setError(tr(friendlyError(failure)));
    else setDone(true);
  }

  return (
    <AuthShell title={tr("Choose a new password")} subtitle={tr("At least 12 characters, with a letter and a number.")}>
      {error ? <Banner tone="danger" body={error} /> : null}
      <AuthForm onSubmit={() => void submit()}>
        <TextField label={tr("New password")} secureTextEntry autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
        <TextField label={tr("Confirm new password")} secureTextEntry autoComplete="new-password" value={repeat} onChange={(e) => setRepeat(e.target.value)} />
        <Button type="submit" size="lg" label={tr("Save password")} loading={busy} />
      </AuthForm>
      <Text variant="caption" color="textSubtle" align="center" as="p">
        {tr("For your security, other devices stay signed in until they next refresh.")}
      </Text>
    </AuthShell>
  );
}
