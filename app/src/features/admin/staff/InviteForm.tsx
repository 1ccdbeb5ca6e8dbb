import { friendlyError, joinLinkLines, parseAddressList, useInviteStaff, type StaffInviteResult } from "@velmora/api";
import { roleLabel, type OrgRole } from "@velmora/shared";
import { Banner, Button, Card, CardHeader, Divider, HStack, Text, TextField, useI18n, VStack, ChipGroup } from "@velmora/ui";
import { Copy, UserPlus } from "lucide-react";
import { Fragment, useState } from "react";
import { anyEmailed, anyInvited, assignableRoles, choosesSchool, domainsList, exampleDomain, initialInviteSchool, lacksSchool, schoolChoices } from "../logic";
import { useStaffContext } from "./context";

export function InviteForm({ onClose }: { onClose: () => void }) {
  const { tr } = useI18n();
  const ctx = useStaffContext();
  const invite = useInviteStaff();
  const [text, setText] = useState("");
  const [role, setRole] = useState<OrgRole>("case_manager");
  // null until chosen here: the starting school follows the schools list as it loads
  const [chosenSchool, setChosenSchool] = useState<{ id: string | null } | null>(null);
  const [results, setResults] = useState<StaffInviteResult[] | null>(null);
  const schoolId = chosenSchool ? chosenSchool.id : initialInviteSchool(ctx.user, ctx.schools);
  const addresses = parseAddressList(text);
  const domains = domainsList(ctx.emailDomains);

  if (results) {
    return <InviteResults results={results} onMore={() => (setResults(null), setText(""), invite.reset())} onDone={onClose} />;
  }

  const send = () => {
    if (!ctx.orgId || addresses.length === 0) return;
    invite.mutate({ orgId: ctx.orgId, emails: addresses, role, schoolId }, { onSuccess: setResults });
  };

  return (
    <Card>
      <CardHeader title={tr("Invite staff")} icon={<UserPlus size={20} />} level={2} />
      {invite.error ? <Banner tone="danger" body={tr(friendlyError(invite.error))} /> : null}
      <TextField
        label={tr("Email addresses")}
        multiline
        value={text}
        onChange={(e) => setText(e.currentTarget.value)}
        placeholder={tr("one per line, like jordan@{domain}", { domain: exampleDomain(ctx.emailDomains) })}
        hint={domains ? tr("Up to 200 at a time. Staff must use {domains}.", { domains }) : tr("Up to 200 at a time. Staff must use their school email.")}
        autoCapitalize="none"
        autoCorrect="off"
        spellCheck={false}
        inputMode="email"
      />
      <ChipGroup label={tr("Role")} options={assignableRoles(ctx.user.role).map((r) => ({ value: r, label: tr(roleLabel(r, ctx.orgKind, ctx.showIepTools)) }))} value={role} onChange={setRole} />
      {choosesSchool(ctx.user.role, ctx.schools) ? (
        <ChipGroup label={tr("School")} options={schoolChoices(ctx.schools, role, true).map((c) => ({ value: c.id, label: c.name ?? tr("District-wide") }))} value={schoolId} onChange={(id) => setChosenSchool({ id })} />
      ) : null}
      <HStack gap="sm" wrap>
        <Button label={addresses.length > 1 ? tr("Invite {n} people", { n: addresses.length }) : tr("Invite")} loading={invite.isPending} disabled={addresses.length === 0 || lacksSchool(role, schoolId)} onPress={send} />
        <Button variant="ghost" label={tr("Cancel")} onPress={onClose} />
      </HStack>
    </Card>
  );
}

function InviteResults({ results, onMore, onDone }: { results: StaffInviteResult[]; onMore: () => void; onDone: () => void }) {
  const { tr } = useI18n();
  const [copied, setCopied] = useState(false);
  const copy = () => {
    void navigator.clipboard?.writeText(joinLinkLines(results).join("\n")).then(
      () => setCopied(true),
      () => undefined,
    );
  };
  return (
    <Card>
      <CardHeader
        title={tr("Invites ready")}
        icon={<UserPlus size={20} />}
        level={2}
        subtitle={anyEmailed(results) ? tr("We emailed each person their join link. You can also share these yourself.") : tr("Send each person their join link (it’s tied to their email address and expires in 14 days).")}
      />
      <VStack gap="sm">
        {results.map((r, i) => (
          <Fragment key={`${r.email}-${i}`}>
            {i > 0 ? <Divider /> : null}
            <HStack gap="md" justify="space-between" wrap>
              <Text variant="bodyStrong" style={{ overflowWrap: "anywhere" }}>
                {r.email}
              </Text>
              <Text variant="small" color="textMuted">
                {r.status === "already_member" ? tr("Already on staff") : r.emailed ? `${r.code ?? ""} · ${tr("emailed")}` : (r.code ?? "")}
              </Text>
            </HStack>
          </Fragment>
        ))}
      </VStack>
      <HStack gap="sm" wrap>
        {anyInvited(results) ? <Button variant="secondary" icon={<Copy size={16} />} label={copied ? tr("Copied") : tr("Copy all links")} onPress={copy} /> : null}
        <Button variant="ghost" label={tr("Invite more")} onPress={onMore} />
        <Button variant="ghost" label={tr("Done")} onPress={onDone} />
      </HStack>
    </Card>
  );
}
