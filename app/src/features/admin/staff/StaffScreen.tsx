import { friendlyError, useOrgStaff, usePendingStaffInvites, useRevokeInvite, type PendingStaffInvite, type School } from "@velmora/api";
import { roleLabel } from "@velmora/shared";
import { shortDate } from "@velmora/shared";
import { Banner, Button, Card, CardHeader, Divider, EmptyState, HStack, PageHeader, Screen, SkeletonList, Text, useI18n, VStack, ChipGroup } from "@velmora/ui";
import { MailOpen, UserPlus, Users } from "lucide-react";
import { Fragment, useState } from "react";
import { passesSchoolFilter, showsSchoolFilter, type SchoolFilter } from "../logic";
import { useStaffContext } from "./context";
import { InviteForm } from "./InviteForm";
import { MemberRow } from "./MemberRow";

export function StaffScreen() {
  const { tr } = useI18n();
  const ctx = useStaffContext();
  const staff = useOrgStaff(ctx.orgId);
  const invites = usePendingStaffInvites(ctx.orgId);
  const [inviting, setInviting] = useState(false);
  const [openRow, setOpenRow] = useState<string | null>(null);
  const [filter, setFilter] = useState<SchoolFilter>({ kind: "all" });

  const filterKey = (f: SchoolFilter) => (f.kind === "school" ? f.id : f.kind);
  const filterOptions: { value: string; label: string }[] = [{ value: "all", label: tr("All schools") }, ...ctx.schools.map((s) => ({ value: s.id, label: s.name })), { value: "none", label: tr("No school") }];
  const members = (staff.data ?? []).filter((m) => passesSchoolFilter(m, filter));

  return (
    <Screen>
      <PageHeader eyebrow={ctx.orgName} title={tr("Staff")} actions={inviting ? undefined : <Button label={tr("Invite staff")} icon={<UserPlus size={18} />} onPress={() => setInviting(true)} />} />
      {inviting ? <InviteForm onClose={() => setInviting(false)} /> : null}
      {invites.data && invites.data.length > 0 ? <WaitingToJoin invites={invites.data} schools={ctx.schools} /> : null}
      {showsSchoolFilter(ctx.user.role, ctx.schools) ? (
        <ChipGroup label={tr("Show staff at")} options={filterOptions} value={filterKey(filter)} onChange={(v) => setFilter(v === "all" || v === "none" ? { kind: v } : { kind: "school", id: v })} />
      ) : null}
      {staff.isLoading ? (
        <SkeletonList rows={4} />
      ) : staff.error ? (
        <Banner tone="danger" body={tr(friendlyError(staff.error))} />
      ) : members.length === 0 ? (
        <EmptyState icon={<Users size={32} />} title={tr("No staff here yet")} body={tr("Invite teachers and staff with their school email.")} />
      ) : (
        <Card padding="xs">
          {members.map((m, i) => (
            <Fragment key={m.membership_id}>
              {i > 0 ? <Divider inset={72} /> : null}
              <MemberRow member={m} open={openRow === m.membership_id} onToggle={() => setOpenRow((o) => (o === m.membership_id ? null : m.membership_id))} onClose={() => setOpenRow(null)} />
            </Fragment>
          ))}
        </Card>
      )}
    </Screen>
  );
}

function WaitingToJoin({ invites, schools }: { invites: PendingStaffInvite[]; schools: School[] }) {
  const { tr } = useI18n();
  const ctx = useStaffContext();
  return (
    <Card>
      <CardHeader title={tr("Waiting to join")} icon={<MailOpen size={20} />} level={2} />
      <VStack gap="sm">
        {invites.map((invite, i) => {
          const school = invite.school_id ? schools.find((s) => s.id === invite.school_id)?.name : undefined;
          const line = [tr(roleLabel(invite.role, ctx.orgKind, ctx.showIepTools)), school, tr("expires {date}", { date: shortDate(invite.expires_at) })].filter(Boolean).join(" · ");
          return (
            <Fragment key={invite.id}>
              {i > 0 ? <Divider /> : null}
              <PendingInviteRow invite={invite} line={line} />
            </Fragment>
          );
        })}
      </VStack>
    </Card>
  );
}

function PendingInviteRow({ invite, line }: { invite: PendingStaffInvite; line: string }) {
  const { tr } = useI18n();
  const ctx = useStaffContext();
  const revoke = useRevokeInvite();
  return (
    <HStack gap="md" justify="space-between" wrap>
      <VStack gap="xxs" flex={1} style={{ minWidth: 180 }}>
        <Text variant="bodyStrong" style={{ overflowWrap: "anywhere" }}>
          {invite.email}
        </Text>
        <Text variant="small" color="textMuted">
          {line}
        </Text>
      </VStack>
      {/* a failed revoke leaves the invitation listed; there is nothing more to say about it */}
      <Button size="sm" variant="ghost" label={tr("Cancel invite")} accessibilityLabel={`${tr("Cancel invite")}, ${invite.email}`} loading={revoke.isPending} onPress={() => ctx.orgId && revoke.mutate({ orgId: ctx.orgId, inviteId: invite.id })} />
    </HStack>
  );
}
