import { friendlyError, openExternal, useAuth, useCreateOrganization, useSetActiveOrg } from "@velmora/api";
import { Banner, Button, Card, focusRing, IconButton, SegmentedControl, Text, TextField, TextLink, useInteraction, useTheme } from "@velmora/ui";
import { Check, X } from "lucide-react";
import { useId, useState } from "react";
import { sitePage } from "../shell/sitePage";

type Kind = "district" | "school";

/** The part after "@", in lower case; "" without one. */
export function staffDomain(email: string | null | undefined): string {
  const at = email?.lastIndexOf("@") ?? -1;
  return at >= 0 ? email!.slice(at + 1).trim().toLowerCase() : "";
}

export const PLACEHOLDER_DOMAIN = "yourdistrict.org";

/** What creating sends as the organization's schools: one school is its own only school. */
export function schoolsToSend(kind: Kind, name: string, schools: string[]): string[] {
  return kind === "school" ? [name.trim()] : schools.map((s) => s.trim()).filter(Boolean);
}

export function canCreateOrganization(kind: Kind, name: string, termsAccepted: boolean, schools: string[]): boolean {
  return name.trim().length >= 2 && termsAccepted && (kind === "school" || schools.some((s) => s.trim() !== ""));
}

export function CreateOrganizationForm() {
  const { user } = useAuth();
  const create = useCreateOrganization();
  const setActiveOrg = useSetActiveOrg();
  const [kind, setKind] = useState<Kind>("district");
  const [name, setName] = useState("");
  const [schools, setSchools] = useState<string[]>([""]);
  const [terms, setTerms] = useState(false);
  const domain = staffDomain(user?.email);
  const shownDomain = domain || PLACEHOLDER_DOMAIN;
  const district = kind === "district";
  const ready = canCreateOrganization(kind, name, terms, schools);

  function submit() {
    if (!ready || create.isPending) return;
    create.mutate(
      { name: name.trim(), kind, emailDomain: domain, schools: schoolsToSend(kind, name, schools) },
      { onSuccess: (orgId) => void setActiveOrg(orgId) },
    );
  }

  // English in every language for now: marked so, it reads and lays out as English
  return (
    <div lang="en" dir="ltr" style={{ display: "flex", flexDirection: "column", gap: 16 }}>
      {create.error ? <Banner tone="danger" body={friendlyError(create.error)} /> : null}
      <SegmentedControl<Kind>
        label="What are you setting up?"
        options={[
          { value: "district", label: "A district" },
          { value: "school", label: "One school" },
        ]}
        value={kind}
        onChange={setKind}
      />
      <TextField label={district ? "District name" : "School name"} placeholder={district ? "Springfield Public Schools" : "Lincoln Elementary School"} hint="Staff and families will see this name." value={name} onChange={(e) => setName(e.target.value)} />
      <Card tone="muted">
        <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
          <Text variant="bodyStrong">Staff email domain: @{shownDomain}</Text>
          <Text variant="small" color="textMuted">
            Only people with an @{shownDomain} email can join as staff. It comes from the email you signed up with, which must be your school or district address. You can add more domains later in settings.
          </Text>
        </div>
      </Card>
      {district ? (
        <div style={{ display: "flex", flexDirection: "column", gap: 12 }}>
          <Text variant="bodyStrong">Schools</Text>
          <Text variant="small" color="textMuted">
            Add your schools now or later. Teachers belong to a school, and a principal can manage each one.
          </Text>
          {schools.map((school, i) => (
            <div key={i} style={{ display: "flex", alignItems: "flex-end", gap: 8 }}>
              <TextField label={`School ${i + 1}`} value={school} onChange={(e) => setSchools(schools.map((s, j) => (j === i ? e.target.value : s)))} style={{ flex: 1 }} />
              {schools.length >= 2 ? <IconButton icon={<X size={20} />} label={`Remove school ${i + 1}`} onPress={() => setSchools(schools.filter((_, j) => j !== i))} /> : null}
            </div>
          ))}
          <div>
            <Button size="sm" variant="ghost" label="Add another school" onPress={() => setSchools([...schools, ""])} />
          </div>
        </div>
      ) : null}
      <TermsCheckbox kind={kind} checked={terms} onChange={setTerms} />
      <Card tone="muted">
        <Text variant="small">As an admin you’ll manage schools, staff and settings. You won’t see student records: each teacher sees only their own students and families.</Text>
      </Card>
      <Button size="lg" label={district ? "Create district" : "Create school"} disabled={!ready} loading={create.isPending} onPress={submit} />
    </div>
  );
}

function TermsCheckbox({ kind, checked, onChange }: { kind: Kind; checked: boolean; onChange: (next: boolean) => void }) {
  const theme = useTheme();
  const ix = useInteraction();
  const id = useId();
  const sentence = `I’m authorized by my ${kind} to set up Velmora, and I accept the data privacy terms for schools and districts`;
  const termsUrl = sitePage("/district-terms");
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
      <div
        role="checkbox"
        aria-checked={checked}
        aria-label={sentence}
        tabIndex={0}
        onClick={() => onChange(!checked)}
        onKeyDown={(e) => {
          if (e.key === " " || e.key === "Enter") {
            e.preventDefault();
            onChange(!checked);
          }
        }}
        {...ix.handlers}
        style={{ display: "flex", gap: 12, alignItems: "flex-start", cursor: "pointer", borderRadius: theme.radius.sm, ...focusRing(theme, ix.focusVisible) }}
      >
        <span
          aria-hidden="true"
          style={{ width: 24, height: 24, flexShrink: 0, boxSizing: "border-box", borderRadius: theme.radius.sm, border: `1.5px solid ${checked ? theme.colors.primary : theme.colors.borderInput}`, background: checked ? theme.colors.primary : "transparent", display: "inline-flex", alignItems: "center", justifyContent: "center" }}
        >
          {checked ? <Check size={16} color={theme.colors.onPrimary} /> : null}
        </span>
        <Text id={id} variant="body">
          {sentence}.
        </Text>
      </div>
      <div style={{ paddingInlineStart: 36 }}>
        <TextLink href={termsUrl} onPress={() => openExternal(termsUrl)} variant="small" color="primary" underline>
          Read the data privacy terms
        </TextLink>
      </div>
    </div>
  );
}
