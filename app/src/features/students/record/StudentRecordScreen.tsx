import {
  useClasses,
  useCreateInvite,
  useMe,
  useRemoveFromClass,
  useRemoveGuardian,
  useSetGuardianRestriction,
  useSetStudentArchived,
  useStudents,
  useStudentTeam,
  friendlyError,
  type ClassRow,
  type InviteResult,
  type Student,
  type TeamMember,
} from "@velmora/api";
import { studentName } from "@velmora/shared";
import { Avatar, BackButton, Badge, Button, Card, CardHeader, ConfirmDialog, Divider, EmptyState, HStack, ListRow, Screen, SkeletonCards, Text, useI18n, VStack } from "@velmora/ui";
import { FileText, GraduationCap, MessageCircle, School, Star, UserMinus, Users } from "lucide-react";
import { Fragment, useState, type ReactNode } from "react";
import { confirmTexts, connectedGuardians, fullDisplayName, RECORD_SCOPE_LABELS, recordConsentBadge, recordPermissions, type PendingConfirm, type RecordPermissions } from "../logic";
import { useScreens } from "../routes";
import { AddTeamMember } from "./AddTeamMember";
import { FamilyCard } from "./FamilyCard";
import { StackMain } from "../StackMain";

export function StudentRecordScreen({ studentId }: { studentId: string }) {
  const { tr } = useI18n();
  const me = useMe().data;
  const orgId = me?.active?.org_id;
  const students = useStudents(orgId);
  const back = <BackButton fallback="/students" label={tr("Back")} />;

  const student = students.data?.find((s) => s.id === studentId);
  return (
    <StackMain>
      {students.isPending && orgId ? (
        <Screen>
          {back}
          <SkeletonCards count={2} media={false} label={tr("Loading")} />
        </Screen>
      ) : !student ? (
        <Screen>
          {back}
          <EmptyState icon={<Users size={32} />} title={tr("This student isn’t available.")} />
        </Screen>
      ) : (
        <StudentRecord student={student} orgId={orgId} back={back} />
      )}
    </StackMain>
  );
}

function StudentRecord({ student, orgId, back }: { student: Student; orgId: string | undefined; back: ReactNode }) {
  const { tr } = useI18n();
  const me = useMe().data;
  const screens = useScreens();
  const classes = useClasses(orgId);
  const team = useStudentTeam(student.id);
  const createInvite = useCreateInvite();
  const restrict = useSetGuardianRestriction();
  const removeGuardian = useRemoveGuardian();
  const removeFromClass = useRemoveFromClass();
  const archive = useSetStudentArchived();
  const [invite, setInvite] = useState<InviteResult | null>(null);
  const [pending, setPending] = useState<PendingConfirm | null>(null);

  const N = studentName(student);
  const members = team.data ?? [];
  const permissions = recordPermissions(me?.role, me?.profile.id, student, members);
  const badge = recordConsentBadge(student.media_consent);
  const enrolled = (classes.data ?? []).filter((c) => student.class_enrollments?.some((e) => e.class_id === c.id));
  const hasFamily = connectedGuardians(student).length > 0;

  const calls = { restrict, "remove-guardian": removeGuardian, "remove-class": removeFromClass, archive } as const;
  const current = pending ? calls[pending.kind] : null;
  const dialog = pending ? confirmTexts(pending, student, tr) : null;

  const closeDialog = () => {
    setPending(null);
    for (const call of Object.values(calls)) call.reset();
  };
  const confirm = () => {
    if (!pending) return;
    const done = { onSuccess: () => setPending(null) };
    switch (pending.kind) {
      case "restrict":
        return restrict.mutate({ studentId: student.id, userId: pending.userId, restricted: pending.restricted }, done);
      case "remove-guardian":
        return removeGuardian.mutate({ studentId: student.id, userId: pending.userId }, done);
      case "remove-class":
        return removeFromClass.mutate({ studentId: student.id, classId: pending.classId }, done);
      case "archive":
        return archive.mutate(
          { studentId: student.id, archived: true },
          {
            onSuccess: () => {
              setPending(null);
              screens.open("/students", true);
            },
          },
        );
    }
  };
  const startInvite = () => {
    if (!orgId) return;
    createInvite.mutate({ orgId, role: "guardian", studentId: student.id, relationship: "parent" }, { onSuccess: setInvite });
  };

  return (
    <Screen>
      {back}
      <HStack gap="lg" wrap align="center">
        <Avatar name={`${student.first_name} ${student.last_name}`} size={64} />
        <VStack gap="xs" flex={1} style={{ minWidth: 200 }}>
          <Text variant="display" level={1}>
            {fullDisplayName(student)}
          </Text>
          <HStack gap="xs" wrap>
            {student.grade ? <Badge label={tr("Grade {grade}", { grade: student.grade })} /> : null}
            <Badge label={tr(badge.label)} tone={badge.tone} />
          </HStack>
        </VStack>
        {hasFamily && screens.exists("/conversation/new") ? <Button label={tr("Message {N}’s family", { N })} icon={<MessageCircle size={18} />} onPress={() => screens.open("/conversation/new")} /> : null}
      </HStack>
      <Shortcuts studentId={student.id} permissions={permissions} />
      <FamilyCard student={student} permissions={permissions} invite={invite} inviting={createInvite.isPending} inviteError={createInvite.error} onInvite={startInvite} onConfirm={setPending} />
      <TeamCard members={members} permissions={permissions} orgId={orgId} studentId={student.id} />
      {enrolled.length > 0 ? <ClassesCard classes={enrolled} mayRemove={permissions.mayRemoveFromClass} onRemove={(c) => setPending({ kind: "remove-class", classId: c.id, className: c.name })} /> : null}
      {permissions.fullAccess ? (
        <Card>
          <CardHeader
            level={2}
            tone="danger"
            icon={<UserMinus size={20} />}
            title={tr("Remove from roster")}
            subtitle={tr("Takes {N} off your roster and ends their family’s access. Records and message history are kept, and you can restore {N} later.", { N })}
          />
          <div>
            <Button variant="dangerSecondary" label={tr("Remove {N}", { N })} accessibilityLabel={tr("Remove {fullName} from the roster", { fullName: fullDisplayName(student) })} onPress={() => setPending({ kind: "archive" })} />
          </div>
        </Card>
      ) : null}
      <ConfirmDialog
        visible={!!dialog}
        title={dialog?.title ?? ""}
        body={dialog?.body}
        confirmLabel={dialog?.confirmLabel ?? ""}
        cancelLabel={tr("Cancel")}
        tone={dialog?.tone}
        loading={current?.isPending}
        error={current?.error ? tr(friendlyError(current.error)) : null}
        onConfirm={confirm}
        onCancel={closeDialog}
      />
    </Screen>
  );
}

function Shortcuts({ studentId, permissions }: { studentId: string; permissions: RecordPermissions }) {
  const { tr } = useI18n();
  const screens = useScreens();
  const notes = permissions.mayPositiveNote && screens.exists("/positive-notes");
  const log = screens.exists("/contact-log");
  if (!notes && !log) return null;
  return (
    <HStack gap="sm" wrap>
      {notes ? <Button size="sm" variant="secondary" label={tr("Send a positive note")} icon={<Star size={16} />} onPress={() => screens.open("/positive-notes")} /> : null}
      {log ? <Button size="sm" variant="secondary" label={tr("Contact log")} icon={<FileText size={16} />} onPress={() => screens.open(`/contact-log?student=${encodeURIComponent(studentId)}`)} /> : null}
    </HStack>
  );
}

function TeamCard({ members, permissions, orgId, studentId }: { members: TeamMember[]; permissions: RecordPermissions; orgId: string | undefined; studentId: string }) {
  const { tr } = useI18n();
  return (
    <Card>
      <CardHeader level={2} title={tr("Team")} icon={<GraduationCap size={20} />} />
      {members.length > 0 ? (
        <div>
          {members.map((m, i) => (
            <Fragment key={m.user_id}>
              {i > 0 ? <Divider inset={68} /> : null}
              <ListRow left={<Avatar name={m.profiles?.full_name || tr("Staff")} size={36} />} title={m.profiles?.full_name || tr("Staff")} subtitle={tr(RECORD_SCOPE_LABELS[m.scope] ?? m.scope)} />
            </Fragment>
          ))}
        </div>
      ) : null}
      {permissions.fullAccess && orgId ? <AddTeamMember orgId={orgId} studentId={studentId} teamUserIds={members.map((m) => m.user_id)} /> : null}
    </Card>
  );
}

function ClassesCard({ classes, mayRemove, onRemove }: { classes: ClassRow[]; mayRemove: boolean; onRemove: (c: ClassRow) => void }) {
  const { tr } = useI18n();
  return (
    <Card>
      <CardHeader level={2} title={tr("Classes")} icon={<School size={20} />} />
      <div>
        {classes.map((c, i) => (
          <Fragment key={c.id}>
            {i > 0 ? <Divider inset={16} /> : null}
            <ListRow
              title={c.name}
              subtitle={c.school_year}
              right={mayRemove ? <Button size="sm" variant="dangerSecondary" label={tr("Remove from class")} accessibilityLabel={tr("Remove from class: {class}", { class: c.name })} onPress={() => onRemove(c)} /> : undefined}
            />
          </Fragment>
        ))}
      </div>
    </Card>
  );
}
