import { friendlyError, useVerifyCode } from "@velmora/api";
import { Banner, Button, TextField } from "@velmora/ui";
import { useState } from "react";

/** Only digits, at most six of them. */
export function keepCodeDigits(typed: string): string {
  return typed.replace(/\D/g, "").slice(0, 6);
}

export const WRONG_CODE = "That code didn’t work. Codes change every 30 seconds, so try the newest one.";

export function codeErrorText(error: unknown): string {
  const message = error && typeof error === "object" && "message" in error ? String((error as { message: unknown }).message) : "";
  return /invalid/i.test(message) ? WRONG_CODE : friendlyError(error);
}

export function CodeEntry({ factorId, label, onDone }: { factorId: string; label: string; onDone: () => void }) {
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  const verify = useVerifyCode();
  const complete = code.length === 6;

  function submit() {
    if (!complete || verify.isPending) return;
    setError(null);
    verify.mutate({ factorId, code }, { onSuccess: onDone, onError: (e) => setError(codeErrorText(e)) });
  }

  return (
    <form
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
      style={{ display: "flex", flexDirection: "column", gap: 12 }}
    >
      {error ? <Banner tone="danger" body={error} /> : null}
      <TextField label={label} value={code} inputMode="numeric" autoComplete="one-time-code" onChange={(e) => setCode(keepCodeDigits(e.target.value))} />
      <Button type="submit" size="lg" label="Verify" disabled={!complete} loading={verify.isPending} />
    </form>
  );
}
