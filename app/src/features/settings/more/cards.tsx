import { useRouter } from "@tanstack/react-router";
import { friendlyError, useMe, useSaveQuietHours, useSetActiveOrg, useSetEmailDomains, useSetMediaConsent, useSetShowIepTools, useStudents, useUpdateOrgSettings, type Student } from "@velmora/api";
import { deviceTimeZone, roleLabel, splitList, studentName, type MediaConsent } from "@velmora/shared";
import { Banner, Button, Card, CardHeader, CheckMark, Field, focusRing, HStack, SegmentedControl, SwitchRow, Switch, Text, TextField, tint, typeStyle, useI18n, useInteraction, useTheme, VStack, ChipGroup } from "@velmora/ui";
import { ArrowLeftRight, Camera, Clock, FileText, Moon, School, UserPlus } from "lucide-react";
import { Fragment, useState, type ReactNode } from "react";
import {
  AUTO_REPLY_MAX,
  clockLabel,
  DRAFT_RETENTION,
  DRAFT_RETENTION_FALLBACK,
  MESSAGE_RETENTION,
  MESSAGE_RETENTION_FALLBACK,
  QUIET_ENDS,
  QUIET_STARTS,
  quietHoursForm,
  quietHoursToSave,
  savedRetention,
  shownRetention,
  type QuietHoursForm,
} from "../logic";

function SavedMark() {
  const { tr } = useI18n();
  return (
    <Text variant="smallStrong" color="success" role="status">
      {tr("Saved")}
    </Text>
  );
}

// ---- workspaces

export function WorkspaceSwitcherCard() {
  const { tr } = useI18n();
  const me = useMe().data;
  const router = useRouter();
  const setActiveOrg = useSetActiveOrg();
  const title = tr("Your workspaces");
  const choose = async (orgId: string) => {
    await setActiveOrg(orgId);
    await router.navigate({ to: "/", replace: true });
  };
  return (
    <Card>
      <CardHeader title={title} icon={<ArrowLeftRight size={20} />} level={2} />
      <div role="radiogroup" aria-label={title} style={{ display: "flex", flexDirection: "column", gap: 4 }}>
        {(me?.memberships ?? []).map((m) => (
          <WorkspaceOption key={m.id} name={m.organizations?.name ?? ""} role={tr(roleLabel(m.role, m.organizations?.kind, me?.profile.show_iep_tools !== false))} selected={m.org_id === me?.active?.org_id} onPress={() => void choose(m.org_id)} />
        ))}
      </div>
    </Card>
  );
}

function WorkspaceOption({ name, role, selected, onPress }: { name: string; role: string; selected: boolean; onPress: () => void }) {
  const theme = useTheme();
  const ix = useInteraction();
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      onClick={onPress}
      {...ix.handlers}
      style={{
        all: "unset",
        boxSizing: "border-box",
        cursor: "pointer",
        display: "flex",
        alignItems: "center",
        gap: 12,
        padding: "10px 12px",
        borderRadius: theme.radius.md,
        background: tint(selected ? theme.colors.primarySoft : "transparent", theme.colors.text, ix),
        ...focusRing(theme, ix.focusVisible, -2),
      }}
    >
      <span style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
        <span style={{ ...typeStyle("bodyStrong"), color: theme.colors[selected ? "onPrimarySoft" : "text"] }}>{name}</span>
        <span style={{ ...typeStyle("small"), color: theme.colors[selected ? "onPrimarySoft" : "textMuted"] }}>{role}</span>
      </span>
      {selected ? <CheckMark color={theme.colors.onPrimarySoft} size={18} /> : null}
    </button>
  );
}

// ---- IEP Assistant

export function IepAssistantCard() {
  const { tr } = useI18n();
  const me = useMe().data;
  const setShow = useSetShowIepTools();
  return (
    <Card>
      <SwitchRow
        title={tr("IEP Assistant")}
        description={tr("AI help drafting IEP sections and progress notes. Turn it off if you don’t write IEPs, and its tab goes away.")}
        value={me?.profile.show_iep_tools !== false}
        disabled={setShow.isPending}
        onValueChange={(on) => setShow.mutate(on)}
      />
      {setShow.error ? <Banner tone="danger" body={tr(friendlyError(setShow.error))} /> : null}
    </Card>
  );
}

// ---- school hours

export function QuietHoursCard() {
  const { tr } = useI18n();
  const me = useMe().data;
  const save = useSaveQuietHours();
  // the card starts from the profile once and keeps the user's edits from then on
  const [form, setForm] = useState<QuietHoursForm>(() => quietHoursForm(me?.profile.quiet_hours));
  const [saved, setSaved] = useState(false);
  const change = (next: Partial<QuietHoursForm>) => {
    setForm((f) => ({ ...f, ...next }));
    setSaved(false);
  };
  const submit = () => save.mutate(quietHoursToSave(form, deviceTimeZone()), { onSuccess: () => setSaved(true) });
  return (
    <Card>
      <CardHeader
        title={tr("School hours")}
        subtitle={tr("Pause notifications after hours. Families get a friendly note about when you’ll reply.")}
        icon={<Moon size={20} />}
        level={2}
        action={<Switch value={form.enabled} onValueChange={(enabled) => change({ enabled })} accessibilityLabel={tr("Use school hours")} />}
      />
      {form.enabled ? (
        <VStack gap="md">
          <ChipGroup label={tr("Quiet from")} options={QUIET_STARTS.map((t) => ({ value: t as string, label: clockLabel(t) }))} value={form.start} onChange={(start) => change({ start })} />
          <ChipGroup label={tr("Until")} options={QUIET_ENDS.map((t) => ({ value: t as string, label: clockLabel(t) }))} value={form.end} onChange={(end) => change({ end })} />
          <SwitchRow title={tr("Quiet all weekend")} value={form.weekend} onValueChange={(weekend) => change({ weekend })} />
          <TextField label={tr("Auto-reply")} multiline maxLength={AUTO_REPLY_MAX} value={form.autoReply} onChange={(e) => change({ autoReply: e.currentTarget.value })} />
          <Text variant="small" color="textMuted">
            {tr("Messages marked urgent still notify you.")}
          </Text>
        </VStack>
      ) : null}
      {save.error ? <Banner tone="danger" body={tr(friendlyError(save.error))} /> : null}
      <HStack gap="md">
        <Button size="sm" label={tr("Save")} loading={save.isPending} onPress={submit} />
        {saved ? <SavedMark /> : null}
      </HStack>
    </Card>
  );
}

// ---- photo permission (families)

export function PhotoConsentCard() {
  const { tr } = useI18n();
  const me = useMe().data;
  const students = useStudents(me?.active?.org_id);
  const consent = useSetMediaConsent();
  const children = students.data ?? [];
  if (children.length === 0) return null;
  return (
    <Card>
      <CardHeader title={tr("Photo permission")} subtitle={tr("Can your child appear in photos shared with the whole class? Either way, the teacher can still send photos privately to just you.")} icon={<Camera size={20} />} level={2} />
      {consent.error ? <Banner tone="danger" body={tr(friendlyError(consent.error))} /> : null}
      {children.map((child) => (
        <ChildConsent key={child.id} child={child} onChoose={(value) => consent.mutate({ studentId: child.id, consent: value })} />
      ))}
    </Card>
  );
}

function ChildConsent({ child, onChoose }: { child: Student; onChoose: (consent: MediaConsent) => void }) {
  const { tr } = useI18n();
  const name = studentName(child);
  const options: { value: MediaConsent; label: string }[] = [
    { value: "granted", label: tr("Yes, class photos OK") },
    { value: "denied", label: tr("No class photos") },
  ];
  // once decided, a child cannot be set back to undecided
  if (child.media_consent === "unknown") options.push({ value: "unknown", label: tr("Not decided") });
  return (
    <Field label={name}>
      <SegmentedControl label={tr("Photo permission for {name}", { name })} options={options} value={child.media_consent} onChange={(v) => v !== child.media_consent && onChoose(v)} />
    </Field>
  );
}

// ---- retention

export function WorkspaceSettingsCard() {
  const { tr } = useI18n();
  const me = useMe().data;
  const org = me?.active?.organizations;
  const update = useUpdateOrgSettings();
  const storedMessages = org?.message_retention_days as number | null | undefined;
  const storedDrafts = org?.draft_retention_days;
  // the stored values as they were when the card appeared; a choice made here replaces them
  const [start] = useState({ messages: storedMessages, drafts: storedDrafts });
  const [messages, setMessages] = useState<number | null>(null);
  const [drafts, setDrafts] = useState<number | null>(null);
  const [saved, setSaved] = useState(false);
  const submit = () => {
    if (!org) return;
    update.mutate({ orgId: org.id, messageRetentionDays: savedRetention(messages, start.messages, MESSAGE_RETENTION_FALLBACK), draftRetentionDays: savedRetention(drafts, start.drafts, DRAFT_RETENTION_FALLBACK) }, { onSuccess: () => setSaved(true) });
  };
  const shownMessages = messages ?? shownRetention(start.messages, MESSAGE_RETENTION, MESSAGE_RETENTION_FALLBACK);
  const shownDrafts = drafts ?? shownRetention(start.drafts, DRAFT_RETENTION, DRAFT_RETENTION_FALLBACK);
  return (
    <Card>
      <CardHeader
        title={tr("Data retention")}
        subtitle={tr("How long {organization} keeps information. Follow your district’s records retention schedule. Messages can be part of a student’s education record.", { organization: org?.name ?? "" })}
        icon={<Clock size={20} />}
        level={2}
      />
      <Field label={tr("Keep message text for")}>
        <SegmentedControl label={tr("Message retention")} options={MESSAGE_RETENTION.map((c) => ({ value: String(c.days), label: tr(c.label) }))} value={String(shownMessages)} onChange={(v) => (setMessages(Number(v)), setSaved(false))} />
      </Field>
      <Field label={tr("Delete unused IEP drafts after")}>
        <SegmentedControl label={tr("IEP draft retention")} options={DRAFT_RETENTION.map((c) => ({ value: String(c.days), label: tr(c.label) }))} value={String(shownDrafts)} onChange={(v) => (setDrafts(Number(v)), setSaved(false))} />
      </Field>
      {update.error ? <Banner tone="danger" body={tr(friendlyError(update.error))} /> : null}
      <HStack gap="md">
        <Button size="sm" label={tr("Save")} loading={update.isPending} onPress={submit} />
        {saved ? <SavedMark /> : null}
      </HStack>
    </Card>
  );
}

// ---- staff e-mail domains

export function EmailDomainsCard() {
  const { tr } = useI18n();
  const me = useMe().data;
  const org = me?.active?.organizations;
  const save = useSetEmailDomains();
  const [text, setText] = useState(() => (org?.email_domains ?? []).join(", "));
  const [saved, setSaved] = useState(false);
  return (
    <Card>
      <CardHeader title={tr("Staff email domains")} subtitle={tr("Staff can only be invited and join with these email addresses. Personal email providers aren’t allowed.")} icon={<School size={20} />} level={2} />
      {save.error ? <Banner tone="danger" body={tr(friendlyError(save.error))} /> : null}
      <TextField
        label={tr("Domains")}
        value={text}
        onChange={(e) => (setText(e.currentTarget.value), setSaved(false))}
        hint={tr("Separate with commas, like {examples}", { examples: "lincoln.k12.us, springfieldschools.org" })}
        autoCapitalize="none"
        autoCorrect="off"
        spellCheck={false}
      />
      <HStack gap="md">
        <Button size="sm" label={tr("Save")} loading={save.isPending} onPress={() => org && save.mutate({ orgId: org.id, domains: splitList(text) }, { onSuccess: () => setSaved(true) })} />
        {saved ? <SavedMark /> : null}
      </HStack>
    </Card>
  );
}

// ---- activity log and joining

export function ActivityLogCard() {
  const { tr } = useI18n();
  const router = useRouter();
  return (
    <Card>
      <CardHeader title={tr("Activity log")} subtitle={tr("Who changed student records, opened protected messages, or changed staff and settings.")} icon={<FileText size={20} />} level={2} />
      <div>
        <Button size="sm" variant="secondary" label={tr("View activity log")} onPress={() => void router.navigate({ href: "/activity" })} />
      </div>
    </Card>
  );
}

export function JoinCodeCard({ joinFlow }: { joinFlow: (onDone: () => void) => ReactNode }) {
  const { tr } = useI18n();
  const [joining, setJoining] = useState(false);
  return (
    <Card>
      <CardHeader title={tr("Join with a code")} subtitle={tr("Got an invite from a school, a district or another class? Enter its code here.")} icon={<UserPlus size={20} />} level={2} />
      {joining ? (
        <Fragment>{joinFlow(() => setJoining(false))}</Fragment>
      ) : (
        <div>
          <Button size="sm" variant="secondary" label={tr("Enter a code")} onPress={() => setJoining(true)} />
        </div>
      )}
    </Card>
  );
}
