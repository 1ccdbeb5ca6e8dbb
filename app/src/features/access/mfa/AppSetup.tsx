import { useQueryClient } from "@tanstack/react-query";
import { accessKeys, friendlyError, openWithSystem, useTotpEnrolment } from "@velmora/api";
import { Banner, Button, Card, Divider, LoadingState, Text, useWindowWidth } from "@velmora/ui";
import { useState } from "react";
import { CodeEntry } from "./CodeEntry";
import { QrCode } from "./QrCode";

const NARROW_BELOW = 700;

/** "ABCD EFGH IJKL": easier to copy by eye. */
export function groupSecret(secret: string): string {
  return secret.match(/.{1,4}/g)?.join(" ") ?? "";
}

const isAppleMobile = () => /iPhone|iPad/.test(navigator.userAgent);

export function AppSetup({ onDone, onBack }: { onDone: () => void; onBack?: () => void }) {
  const queryClient = useQueryClient();
  const enrolment = useTotpEnrolment();
  const narrow = useWindowWidth() < NARROW_BELOW;
  const [qrShown, setQrShown] = useState(false);
  const [copied, setCopied] = useState(false);

  if (enrolment.isLoading) return <LoadingState label="Preparing your code" />;
  if (enrolment.error || !enrolment.data) return <Banner tone="danger" body={friendlyError(enrolment.error)} />;
  const { factorId, qrCode, secret, uri } = enrolment.data;
  const showQr = !narrow || qrShown;

  function openInAuthenticator() {
    openWithSystem(uri).catch(() => setQrShown(true));
  }

  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 16 }}>
      <Card>
        <div style={{ display: "flex", flexDirection: "column", gap: 12 }}>
          <Text variant="bodyStrong">1. Add Velmora to an authenticator app</Text>
          <Text variant="small" color="textMuted">
            {isAppleMobile()
              ? "On iPhone, nothing to download: tap the button and your built-in Passwords app saves the code."
              : "Any authenticator works: Google Authenticator, Microsoft Authenticator, 1Password, or the Passwords app on iPhone and Mac."}
          </Text>
          {narrow ? <Button size="lg" label="Add to my authenticator app" onPress={openInAuthenticator} /> : null}
          {showQr ? (
            <>
              <Text variant="small">{narrow ? "On another device, scan this code:" : "Scan this code with your phone’s camera or authenticator app:"}</Text>
              <QrCode dataUrl={qrCode} />
            </>
          ) : (
            <Button size="sm" variant="ghost" label="Show a QR code to scan from another device" onPress={() => setQrShown(true)} />
          )}
          <Divider />
          <Text variant="small" color="textMuted">
            Can’t scan or tap? In your authenticator, choose “Enter a setup key” and paste this key (account: your email, type: time-based):
          </Text>
          <div style={{ display: "flex", alignItems: "center", gap: 12, flexWrap: "wrap" }}>
            <Text variant="smallStrong" style={{ letterSpacing: 1, userSelect: "text" }}>
              {groupSecret(secret)}
            </Text>
            <Button
              size="sm"
              variant="secondary"
              label={copied ? "Copied" : "Copy key"}
              onPress={() => void navigator.clipboard?.writeText(secret).then(() => setCopied(true), () => setCopied(false))}
            />
          </div>
          {narrow ? (
            <Text variant="caption" color="textSubtle">
              No authenticator on this phone? Get Google Authenticator or Microsoft Authenticator free from your app store, then come back here.
            </Text>
          ) : null}
        </div>
      </Card>
      <CodeEntry
        factorId={factorId}
        label="2. Enter the 6-digit code it shows"
        onDone={() => {
          queryClient.removeQueries({ queryKey: accessKeys.totpEnrolment() });
          onDone();
        }}
      />
      {onBack ? <Button variant="ghost" label="Use a passkey instead" onPress={onBack} /> : null}
    </div>
  );
}
