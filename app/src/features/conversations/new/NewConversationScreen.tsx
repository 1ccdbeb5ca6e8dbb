import { friendlyError, useMe, useStartConversation, useStudents, useStudentTeam, type Student } from "@velmora/api";
import { Avatar, Banner, Button, Card, CheckMark, Chip, Divider, EmptyState, Field, focusRing, ListRow, ModalHeader, Screen, SkeletonList, Text, useI18n, useInteraction, useNavigation, useTheme, VStack } from "@velmora/ui";
import { Users } from "lucide-react";
import { Fragment, useEffect, useMemo, useState } from "react";
import { candidatesFor, initialSelection, studentChipLabel, type Candidate } from "../logic";
import { useOpen } from "../routes";
import { StackMain } from "../StackMain";

/** Starting a conversation: a student, then the people in it. */
export function NewConversationScreen() {
  const { tr } = useI18n();
  const theme = useTheme();
  const navigation = useNavigation();
  const open = useOpen();
  const me = useMe().data;
  const orgId = me?.active?.org_id;
  const staff = !!me?.isStaff;
  const students = useStudents(orgId);
  const start = useStartConversation();
  const [studentId, setStudentId] = useState<string | null>(null);
  const [selected, setSelected] = useState<string[]>([]);

  const student = students.data?.find((s) => s.id === studentId) ?? null;
  const team = useStudentTeam(student?.id);
  const candidates = useMemo(() => (student && team.data ? candidatesFor(student, team.data, me?.profile.id ?? "", !staff) : null), [student, team.data, me?.profile.id, staff]);

  // a newly chosen student's people replace whatever was ticked for the one before
  useEffect(() => {
    if (candidates) setSelected(initialSelection(candidates, staff));
  }, [candidates, staff]);

  const toggle = (id: string) => setSelected((s) => (s.includes(id) ? s.filter((x) => x !== id) : [...s, id]));
  const submit = () => {
    if (!orgId || !student || selected.length === 0 || start.isPending) return;
    start.mutate({ orgId, studentId: student.id, memberIds: selected }, { onSuccess: (id) => open(`/conversation/${id}`, true) });
  };

  return (
    <StackMain>
      <Screen panel maxWidth={640}>
        <ModalHeader title={tr("New conversation")} closeLabel={tr("Close")} onClose={() => navigation.back("/messages")} />
        {start.isError ? <Banner tone="danger" title={tr(friendlyError(start.error))} /> : null}
        <Field label={staff ? tr("Which student is this about?") : tr("Which child is this about?")}>
          {students.isLoading ? (
            <SkeletonList rows={1} label={tr("Loading")} />
          ) : (students.data ?? []).length === 0 ? (
            <EmptyState compact icon={<Users size={32} />} title={tr("No students yet")} body={tr("Add students to your roster first.")} />
          ) : (
            <div role="radiogroup" aria-label={tr("Student")} style={{ display: "flex", flexWrap: "wrap", gap: theme.spacing.sm }}>
              {(students.data ?? []).map((s: Student) => (
                <Chip key={s.id} label={studentChipLabel(s)} selected={s.id === studentId} leading={s.id === studentId ? <CheckMark color={theme.colors.primary} size={14} /> : undefined} onPress={() => setStudentId(s.id)} />
              ))}
            </div>
          )}
        </Field>
        {student ? (
          <VStack gap="lg">
            <Field label={tr("Who should be in it?")}>
              {!candidates ? (
                <SkeletonList rows={2} label={tr("Loading")} />
              ) : candidates.length === 0 ? (
                <Text color="textMuted" as="p">
                  {staff ? tr("No family members have joined for this student yet. Invite them from the Students tab.") : tr("No one else is available for this student yet.")}
                </Text>
              ) : (
                <Card padding="xs" style={{ gap: 0 }}>
                  {candidates.map((c, i) => (
                    <Fragment key={c.id}>
                      {i > 0 ? <Divider inset={68} /> : null}
                      <CandidateRow candidate={c} ticked={selected.includes(c.id)} onToggle={() => toggle(c.id)} />
                    </Fragment>
                  ))}
                </Card>
              )}
            </Field>
            <Button size="lg" label={tr("Start conversation")} disabled={selected.length === 0} loading={start.isPending} onPress={submit} />
          </VStack>
        ) : null}
      </Screen>
    </StackMain>
  );
}

function CandidateRow({ candidate: c, ticked, onToggle }: { candidate: Candidate; ticked: boolean; onToggle: () => void }) {
  const { tr } = useI18n();
  const theme = useTheme();
  const ix = useInteraction();
  const name = tr(c.name);
  const role = c.role ? tr(c.role) : "";
  return (
    <div
      role="checkbox"
      aria-checked={ticked}
      aria-label={role ? `${name}, ${role}` : name}
      tabIndex={0}
      onClick={onToggle}
      onKeyDown={(e) => {
        if (e.key !== " " && e.key !== "Enter") return;
        e.preventDefault();
        onToggle();
      }}
      {...ix.handlers}
      style={{ cursor: "pointer", borderRadius: theme.radius.lg, background: ix.hovered ? theme.colors.surfaceMuted : undefined, ...focusRing(theme, ix.focusVisible, -2) }}
    >
      <ListRow
        title={name}
        subtitle={role || undefined}
        left={<Avatar name={name} size={36} />}
        right={
          <span
            aria-hidden="true"
            style={{
              width: 24,
              height: 24,
              boxSizing: "border-box",
              borderRadius: theme.radius.sm,
              border: `1.5px solid ${ticked ? theme.colors.primary : theme.colors.borderInput}`,
              background: ticked ? theme.colors.primary : "transparent",
              display: "inline-flex",
              alignItems: "center",
              justifyContent: "center",
              flexShrink: 0,
            }}
          >
            {ticked ? <CheckMark color={theme.colors.onPrimary} size={16} /> : null}
          </span>
        }
      />
    </div>
  );
}
