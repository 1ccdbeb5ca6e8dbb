import { APP_URL, friendlyError, useFinishSecondStep, useMfaFactors } from "@velmora/api";
import { Banner, LoadingState } from "@velmora/ui";
import { AppSetup } from "./AppSetup";
import { CodeEntry } from "./CodeEntry";

/**
 * The second sign-in step: a code from the enrolled authenticator, or enrolling one.
 * Its texts are English in every language for now: marked so, they are read and laid
 * out as English (full stops at the end) inside a right-to-left page.
 */
export function MfaSetup({ onDone }: { onDone?: () => void }) {
  return (
    <div lang="en" dir="ltr" style={{ display: "flex", flexDirection: "column" }}>
      <SecondStep onDone={onDone} />
    </div>
  );
}

function SecondStep({ onDone }: { onDone?: () => void }) {
  const factors = useMfaFactors();
  const finishStep = useFinishSecondStep();
  const finish = () => void finishStep().then(() => onDone?.());

  if (factors.isLoading) return <LoadingState label="Checking your account" />;
  if (factors.error || !factors.data) return <Banner tone="danger" body={friendlyError(factors.error)} />;
  const { totpId, passkeyId } = factors.data;
  if (totpId) return <CodeEntry factorId={totpId} label="Enter the 6-digit code from your authenticator app" onDone={finish} />;
  if (passkeyId) {
    return (
      <Banner
        tone="info"
        title="Use the web app to confirm with your passkey"
        body={`Passkeys work in your browser at ${new URL(APP_URL).host}. Sign in there once, then add an authenticator code under More → Two-step verification to use this app.`}
      />
    );
  }
  return <AppSetup onDone={finish} />;
}
