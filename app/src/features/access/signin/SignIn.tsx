import { useRouter } from "@tanstack/react-router";
import { friendlyError, sendPasswordReset, signInWithPassword } from "@velmora/api";
import { fieldErrors } from "@velmora/shared/schemas";
import { Banner, Button, Text, TextField, useFocusFirstInvalid, useI18n } from "@velmora/ui";
import { useRef, useState } from "react";
import { AuthShell } from "../shell/AuthShell";
import { signInSchema } from "../schemas";
import { AuthForm } from "../shell/AuthForm";

export function SignIn() {
  const { tr } = useI18n();
  const router = useRouter();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const passwordRef = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  const form = useFocusFirstInvalid<HTMLFormElement>();

  // every attempt starts clean: nothing said about an earlier one stays beside the new answer
  function clear() {
    setError(null);
    setNotice(null);
    setErrors({});
  }

  async function submit() {
    if (busy) return;
    clear();
    const checked = signInSchema.safeParse({ email: email.trim(), password });
    if (!checked.success) {
      setErrors(fieldErrors(checked.error));
      form.refused();
      return;
    }
    setBusy(true);
    const failure = await signInWithPassword(email, password);
    setBusy(false);
    // success: the new session moves the frame on
    if (failure) setError(tr(friendlyError(failure)));
  }

  async function forgot() {
    clear();
    if (!email.trim()) {
      setErrors({ email: "Enter your email first, then tap “Forgot password”." });
      form.refused();
      return;
    }
    const failure = await sendPasswordReset(email);
    if (failure) setError(tr(friendlyError(failure)));
    else setNotice(tr("If that email has an account, a reset link is on its way."));
  }

  return (
    <AuthShell title={tr("Sign in")} subtitle={tr("Good to see you again.")}>
      {error ? <Banner tone="danger" body={error} /> : null}
      {notice ? <Banner tone="success" body={notice} /> : null}
      <AuthForm formRef={form.ref} onSubmit={() => void submit()}>
        <TextField
          label={tr("Email")}
          type="email"
          inputMode="email"
          autoComplete="email"
          value={email}
          onChange={(e) => setEmail(e.target.value)}
          error={errors.email ? tr(errors.email) : null}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              passwordRef.current?.focus();
            }
          }}
        />
        <TextField label={tr("Password")} secureTextEntry autoComplete="current-password" inputRef={passwordRef} value={password} onChange={(e) => setPassword(e.target.value)} error={errors.password ? tr(errors.password) : null} />
        <Button type="submit" size="lg" fullWidth label={tr("Sign in")} loading={busy} />
      </AuthForm>
      <div style={{ display: "flex", flexWrap: "wrap", alignItems: "center", justifyContent: "space-between", gap: 8 }}>
        <Button size="sm" variant="ghost" label={tr("Forgot password?")} onPress={() => void forgot()} />
        <div style={{ display: "flex", alignItems: "center", gap: 4 }}>
          <Text variant="small" color="textMuted">
            {tr("New here?")}
          </Text>
          <Button size="sm" variant="ghost" label={tr("Create an account")} onPress={() => void router.navigate({ to: "/", replace: true })} />
        </div>
      </div>
    </AuthShell>
  );
}
