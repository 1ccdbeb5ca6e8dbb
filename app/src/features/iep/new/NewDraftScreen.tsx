import { friendlyError, useCreateIepDraft, useMe, useStudents, type IepKind, type Student } from "@velmora/api";
import { studentName } from "@velmora/shared";
import { Banner, Button, CheckMark, Chip, Field, ModalHeader, RadioGroup, Screen, SegmentedControl, SkeletonList, Text, TextField, useI18n, useNavigation, useTheme, VStack } from "@velmora/ui";
import { useState } from "react";
import { defaultDraftTitle } from "../logic";
import { useOpen } from "../routes";
import { StackMain } from "../StackMain";

type Who = "student" | "pseudonym";

const studentLabel = (s: Student): string => `${studentName(s)} ${s.last_name}`;

/** Starting a draft: what it is, and whom it is for. */
export function NewDraftScreen() {
  const { tr } = useI18n();
  const theme = useTheme();
  const navigation = useNavigation();
  const open = useOpen();
  const me = useMe().data;
  const orgId = me?.active?.org_id;
  const students = useStudents(orgId);
  const create = useCreateIepDraft();
  const [kind, setKind] = useState<IepKind>("iep");
  const [who, setWho] = useState<Who>("student");
  const [studentId, setStudentId] = useState<string | null>(null);
  const [pseudonym, setPseudonym] = useState("Student A");
  const [title, setTitle] = useState("");

  const roster = students.data ?? [];
  const chosen = roster.find((s) => s.id === studentId) ?? null;
  const fallbackTitle = defaultDraftTitle(kind);
  const ready = who === "student" ? !!chosen : pseudonym.trim() !== "";

  const submit = () => {
    if (!orgId || !ready || create.isPending) return;
    create.mutate(
      {
        orgId,
        kind,
        title: title.trim() || fallbackTitle,
        studentId: who === "student" ? (chosen?.id ?? null) : null,
        pseudonym: who === "pseudonym" ? pseudonym.trim() : null,
        grade: chosen?.grade ?? null,
      },
      { onSuccess: (id) => open(`/draft/${id}`, true) },
    );
  };

  return (
    <StackMain>
      <Screen panel maxWidth={640}>
        <ModalHeader title={tr("New draft")} closeLabel={tr("Close")} onClose={() => navigation.back("/iep")} />
        {create.isError ? <Banner tone="danger" title={tr(friendlyError(create.error))} /> : null}
        <Field label={tr("What are you writing?")}>
          <SegmentedControl
            label={tr("Draft type")}
            value={kind}
            onChange={setKind}
            options={[
              { value: "iep", label: tr("IEP") },
              { value: "progress_report", label: tr("Progress report") },
            ]}
          />
        </Field>
        <Field label={tr("Who is it for?")}>
          <SegmentedControl
            label={tr("Student")}
            value={who}
            onChange={setWho}
            options={[
              { value: "student", label: tr("A student on my roster") },
              { value: "pseudonym", label: tr("Use a placeholder") },
            ]}
          />
          <Text variant="small" color="textMuted" as="p">
            {who === "student" ? tr("Linking a student helps you keep track of your drafts. Only you can see them, never families, and the student’s name is removed before anything goes to AI.") : tr("Nothing identifies the student. Handy for practicing or drafting before a student is on your roster.")}
          </Text>
        </Field>
        {who === "student" ? (
          students.isLoading ? (
            <SkeletonList rows={1} label={tr("Loading")} />
          ) : roster.length === 0 ? (
            <Text color="textMuted" as="p">
              {tr("No students on your roster yet.")}
            </Text>
          ) : (
            <RadioGroup label={tr("Student")} values={roster.map((s) => s.id)} value={studentId} onChange={setStudentId} style={{ display: "flex", flexWrap: "wrap", gap: theme.spacing.sm }}>
              {roster.map((s) => (
                <Chip key={s.id} value={s.id} label={studentLabel(s)} selected={s.id === studentId} leading={s.id === studentId ? <CheckMark color={theme.colors.primary} size={14} /> : undefined} onPress={() => setStudentId(s.id)} />
              ))}
            </RadioGroup>
          )
        ) : (
          <TextField label={tr("Placeholder name")} value={pseudonym} maxLength={40} onChange={(e) => setPseudonym(e.target.value)} />
        )}
        <VStack gap="lg">
          <TextField label={tr("Draft title (optional)")} value={title} maxLength={120} placeholder={fallbackTitle} onChange={(e) => setTitle(e.target.value)} />
          <Button size="lg" label={tr("Create draft")} disabled={!ready} loading={create.isPending} onPress={submit} />
        </VStack>
      </Screen>
    </StackMain>
  );
}
