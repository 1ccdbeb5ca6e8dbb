import { useRouter } from "@tanstack/react-router";
import { friendlyError, openExternal, signUp } from "@velmora/api";

import { k } from "@velmora/shared";
import { fieldErrors } from "@velmora/shared/schemas";
import { Banner, Button, Checkbox, Field, isolated, LanguageChips, Text, TextField, TextLink, useFocusFirstInvalid, useI18n } from "@velmora/ui";
import { Fragment, useState } from "react";
import { AuthShell } from "../shell/AuthShell";
import { sitePage } from "../shell/sitePage";
import { signUpSchema } from "../schemas";
import { AuthForm } from "../shell/AuthForm";

const WORDING: Record<string, { title: string; subtitle: string }> = {
  family: { title: "Join your child’s class", subtitle: "After this, you’ll enter the join code from your child’s teacher." },
  district: { title: "Set up your school or district", subtitle: "Start with your own account. Use your school or district email address." },
  staff: { title: "Create your account", subtitle: "Free for teachers. Families never pay." },
};

export const EXAMPLE_STAFF_EMAIL = "j.rivera@springfieldschools.org";

export function SignUp({ as }: { as: string | undefined }) {
  const { tr, lang, setLanguage } = useI18n();
  const router = useRouter();
  const [fullName, setFullName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [adult, setAdult] = useState(false);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [sentTo, setSentTo] = useState<string | null>(null);
  const wording = WORDING[as === "family" || as === "district" ? as : "staff"]!;
  const toSignIn = () => void router.navigate({ to: "/sign-in", replace: true });
  const form = useFocusFirstInvalid<HTMLFormElement>();

  async function submit() {
    if (busy) return;
    setError(null);
    setErrors({});
    const checked = signUpSchema.safeParse({ fullName, email: email.trim(), password });
    // every problem at once, each beside its field: the age box's too, rather than in the banner far above it
    const problems = { ...(checked.success ? {} : fieldErrors(checked.error)), ...(adult ? {} : { adult: "Please confirm you’re 18 or older." }) };
    if (Object.keys(problems).length > 0) {
      setErrors(problems);
      form.refused();
      return;
    }
    setBusy(true);
    const outcome = await signUp({ fullName, email, password, language: lang, as });
    setBusy(false);
    if (outcome.error) setError(tr(friendlyError(outcome.error)));
    else if (!outcome.signedIn) setSentTo(email.trim());
  }

  if (sentTo !== null) {
    return (
      <AuthShell title={tr("Check your email")} subtitle={isolated(tr, k("We sent a confirmation link to {email}."), { email: sentTo })}>
        <Text color="textMuted">{tr("Open the link on this device to finish setting up your account.")}</Text>
        <Text variant="small" color="textMuted">
          {tr("No email after a few minutes? Check your spam folder. If you’ve already created an account with this email, sign in instead, or use “Forgot password” on the sign-in page.")}
        </Text>
        <Button variant="secondary" label={tr("Back to sign in")} onPress={toSignIn} />
      </AuthShell>
    );
  }

  return (
    <AuthShell title={tr(wording.title)} subtitle={tr(wording.subtitle)}>
      {error ? <Banner tone="danger" body={error} /> : null}
      <AuthForm formRef={form.ref} onSubmit={() => void submit()}>
        <TextField label={tr("Your full name")} autoComplete="name" value={fullName} onChange={(e) => setFullName(e.target.value)} error={errors.fullName ? tr(errors.fullName) : null} />
        <TextField
          label={tr("Email")}
          type="email"
          inputMode="email"
          autoComplete="email"
          value={email}
          onChange={(e) => setEmail(e.target.value)}
          error={errors.email ? tr(errors.email) : null}
          hint={as === "district" ? isolated(tr, k("Your school email, like {email}. Staff accounts must use your district’s domain."), { email: EXAMPLE_STAFF_EMAIL }) : null}
        />
        <TextField label={tr("Password")} secureTextEntry autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} error={errors.password ? tr(errors.password) : null} hint={tr("At least 12 characters, with a letter and a number.")} />
        <Field label={tr("Preferred language")} hint={tr("Velmora and your messages will be shown in this language.")}>
          <LanguageChips value={lang} onChange={setLanguage} />
        </Field>
        <Checkbox checked={adult} onChange={setAdult} label={tr("I’m 18 or older.")} error={errors.adult ? tr(errors.adult) : null} />
        <Button type="submit" size="lg" fullWidth label={tr("Create account")} loading={busy} />
      </AuthForm>
      <Text variant="caption" color="textSubtle" align="center" as="p">
        {tr("Velmora accounts are for adults: parents, guardians and school staff (18+).")} <AgreementSentence />
      </Text>
      <div style={{ display: "flex", alignItems: "center", justifyContent: "center", gap: 4 }}>
        <Text variant="small" color="textMuted">
          {tr("Have an account?")}
        </Text>
        <Button size="sm" variant="ghost" label={tr("Sign in")} onPress={toSignIn} />
      </div>
    </AuthShell>
  );
}

/** Translated whole, then cut at its placeholders, so every language keeps both links. */
function AgreementSentence() {
  const { tr } = useI18n();
  const sentence = tr("By creating an account you agree to the {terms} and {privacy}. We never sell data or show ads.", { terms: "{terms}", privacy: "{privacy}" });
  const links: Record<string, { label: string; url: string }> = {
    "{terms}": { label: tr("Terms of Service"), url: sitePage("/terms") },
    "{privacy}": { label: tr("Privacy Policy"), url: sitePage("/privacy") },
  };
  return (
    <>
      {sentence.split(/(\{terms\}|\{privacy\})/).map((part, i) => {
        const link = links[part];
        return link ? (
          <TextLink key={i} href={link.url} onPress={() => openExternal(link.url)} color="primary" underline>
            {link.label}
          </TextLink>
        ) : (
          <Fragment key={i}>{part}</Fragment>
        );
      })}
    </>
  );
}

