import { useRouter } from "@tanstack/react-router";
import { acceptVerifyLink, BACKEND_URL, type LinkKind } from "@velmora/api";
import { Banner, Button, Text, useI18n } from "@velmora/ui";
import { useState } from "react";
import { AuthShell } from "../shell/AuthShell";

const WORDING: Record<LinkKind, { title: string; subtitle: string; button: string }> = {
  signup: { title: "Confirm your email", subtitle: "One more step to finish setting up your Velmora account.", button: "Confirm my email" },
  recovery: { title: "Reset your password", subtitle: "Continue to choose a new password.", button: "Continue" },
  magiclink: { title: "Sign in to Velmora", subtitle: "Continue to sign in.", button: "Sign in" },
  email_change: { title: "Confirm your new email", subtitle: "Continue to confirm the change.", button: "Confirm the change" },
  invite: { title: "Accept your invitation", subtitle: "Continue to set up your Velmora account.", button: "Accept invitation" },
};

/**
 * Where e-mail links land. Nothing is verified until the button is pressed,
 * so a mail scanner that opens the link does not use it up.
 */
export function Confirm({ next }: { next: string | undefined }) {
  const { tr } = useI18n();
  const router = useRouter();
  const [leaving, setLeaving] = useState(false);
  const link = acceptVerifyLink(next, BACKEND_URL);

  if (!link) {
    return (
      <AuthShell title={tr("This link doesn’t work")} subtitle={tr("It may be incomplete or out of date.")}>
        <Banner tone="info" body={tr("Ask for a new email from the sign-in page, then open the newest one.")} />
        <Button label={tr("Go to sign in")} onPress={() => void router.navigate({ to: "/sign-in", replace: true })} />
      </AuthShell>
    );
  }

  const wording = WORDING[link.kind];
  return (
    <AuthShell title={tr(wording.title)} subtitle={tr(wording.subtitle)}>
      <Button
        size="lg"
        label={tr(wording.button)}
        loading={leaving}
        onPress={() => {
          setLeaving(true);
          window.location.assign(link.href);
        }}
      />
      <Text variant="small" color="textMuted">
        {tr("Links from Velmora emails work once and expire after an hour. If this one has expired, request a new email from the sign-in page.")}
      </Text>
    </AuthShell>
  );
}
