import { friendlyError, useUpdateStaff, type StaffMember } from "@velmora/api";
import { roleLabel, shortTime, type OrgRole } from "@velmora/shared";
import { Avatar, Badge, Banner, Button, focusRing, HStack, Text, tint, typeStyle, useI18n, useInteraction, useTheme, VStack, ChipGroup } from "@velmora/ui";
import { useId, useState } from "react";
import { assignableRoles, choosesSchool, lacksSchool, mayEditMember, schoolChoices } from "../logic";
import { useStaffContext } from "./context";

export function MemberRow({ member, open, onToggle, onClose }: { member: StaffMember; open: boolean; onToggle: () => void; onClose: () => void }) {
  const { tr } = useI18n();
  const theme = useTheme();
  const ctx = useStaffContext();
  const editable = mayEditMember(member, ctx.user);
  const ix = useInteraction(!editable);
  const hintId = useId();
  const role = tr(roleLabel(member.role, ctx.orgKind, ctx.showIepTools));
  const name = member.full_name || member.email;
  const school = member.school_id ? ctx.schools.find((s) => s.id === member.school_id)?.name : undefined;
  const lastSeen = member.last_sign_in_at ? tr("last active {time}", { time: shortTime(member.last_sign_in_at) }) : tr("hasn’t signed in yet");
  const line = [role, school, lastSeen].filter(Boolean).join(" · ");
  const own = member.user_id === ctx.user.userId;

  return (
    <div>
      {/* The row's content stays readable as text; the button laid over it is named by the name
          and role alone, which a label made of all that content would not be. */}
      <div style={{ position: "relative", borderRadius: theme.radius.lg, background: editable ? tint("transparent", theme.colors.text, ix) : "transparent", ...focusRing(theme, ix.focusVisible, -2) }}>
        <div style={{ display: "flex", alignItems: "center", gap: 16, padding: "12px 16px" }}>
          <Avatar name={name} size={40} />
          <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", gap: 2 }}>
            <div style={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 6 }}>
              <span style={{ ...typeStyle("bodyStrong"), color: theme.colors.text, overflowWrap: "anywhere" }}>{name}</span>
              {own ? <Badge label={tr("You")} tone="primary" /> : null}
              {member.status === "suspended" ? <Badge label={tr("Access paused")} tone="warning" /> : null}
            </div>
            <span style={{ ...typeStyle("small"), color: theme.colors.textMuted, overflowWrap: "anywhere" }}>{member.email}</span>
            <span style={{ ...typeStyle("small"), color: theme.colors.textMuted }}>{line}</span>
          </div>
          {member.mfa_enabled ? <Badge label={tr("2-step on")} tone="success" /> : <Badge label={tr("2-step off")} tone="warning" />}
        </div>
        <button
          type="button"
          disabled={!editable}
          aria-label={`${name}, ${role}`}
          aria-expanded={editable ? open : undefined}
          aria-describedby={editable ? hintId : undefined}
          onClick={onToggle}
          {...ix.handlers}
          style={{ all: "unset", position: "absolute", inset: 0, borderRadius: theme.radius.lg, cursor: editable ? "pointer" : "default" }}
        />
        {editable ? (
          <span id={hintId} hidden>
            {tr("Shows options to change role, school or access")}
          </span>
        ) : null}
      </div>
      {editable && open ? <MemberEditor member={member} onDone={onClose} /> : null}
    </div>
  );
}

function MemberEditor({ member, onDone }: { member: StaffMember; onDone: () => void }) {
  const { tr } = useI18n();
  const ctx = useStaffContext();
  const update = useUpdateStaff();
  const [role, setRole] = useState<OrgRole>(member.role);
  const [schoolId, setSchoolId] = useState<string | null>(member.school_id);
  const suspended = member.status === "suspended";
  const where = ctx.orgKind === "school" ? "school" : "district";

  const send = (next: { role: OrgRole; schoolId: string | null; status: "active" | "suspended" }) => {
    if (!ctx.orgId) return;
    update.mutate({ orgId: ctx.orgId, membershipId: member.membership_id, ...next }, { onSuccess: onDone });
  };

  return (
    <VStack gap="md" style={{ padding: "4px 16px 16px", paddingInlineStart: 72 }}>
      {update.error ? <Banner tone="danger" body={tr(friendlyError(update.error))} /> : null}
      <ChipGroup label={tr("Role")} options={assignableRoles(ctx.user.role).map((r) => ({ value: r, label: tr(roleLabel(r, ctx.orgKind, ctx.showIepTools)) }))} value={role} onChange={setRole} />
      {choosesSchool(ctx.user.role, ctx.schools) ? (
        <ChipGroup label={tr("School")} options={schoolChoices(ctx.schools, role, false).map((c) => ({ value: c.id, label: c.name ?? tr("District-wide") }))} value={schoolId} onChange={setSchoolId} />
      ) : null}
      <HStack gap="sm" wrap>
        <Button size="sm" label={tr("Save")} loading={update.isPending} disabled={lacksSchool(role, schoolId)} onPress={() => send({ role, schoolId, status: member.status })} />
        {suspended ? (
          <Button size="sm" variant="secondary" label={tr("Restore access")} disabled={update.isPending} onPress={() => send({ role: member.role, schoolId: member.school_id, status: "active" })} />
        ) : (
          <Button size="sm" variant="danger" label={tr("Pause access")} disabled={update.isPending} onPress={() => send({ role: member.role, schoolId: member.school_id, status: "suspended" })} />
        )}
      </HStack>
      <Text variant="small" color="textMuted">
        {where === "school"
          ? tr("Pausing access signs them out of this school right away. Their messages and records stay, as your records policy requires.")
          : tr("Pausing access signs them out of this district right away. Their messages and records stay, as your records policy requires.")}
      </Text>
    </VStack>
  );
}
