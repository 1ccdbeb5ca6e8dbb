import { GOAL_AREAS, useGoalBank, useIepDrafts, useMe, type GoalBankEntry, type IepDraft } from "@velmora/api";
import { shortTime } from "@velmora/shared";
import { Badge, Banner, Button, Card, CardHeader, ChevronForward, Chip, Divider, HStack, IconTile, ListRow, PageHeader, RadioGroup, Screen, SectionHeader, SkeletonCards, SkeletonList, Text, TextField, useI18n, useTheme, VStack } from "@velmora/ui";
import { Copy, FileText, Plus, ShieldCheck, Sparkles } from "lucide-react";
import { Fragment, useState } from "react";
import { GoalComponentLines, ScoreBadge } from "../GoalCheckLines";
import { checkGoal, DEFAULT_RETENTION_DAYS, draftListSubject, goalAreaLabel, GOAL_AREA_LABELS, kindLabel, showsGoalScore } from "../logic";
import { useOpen } from "../routes";
import { useCopied } from "../useCopied";

/** The writer's drafts, the goal checker and the goal bank. */
export function IepScreen() {
  const { tr } = useI18n();
  const theme = useTheme();
  const open = useOpen();
  const me = useMe().data;
  const days = me?.active?.organizations?.draft_retention_days ?? DEFAULT_RETENTION_DAYS;
  const [goal, setGoal] = useState("");

  return (
    <Screen>
      <PageHeader
        title={tr("IEP Assistant")}
        subtitle={tr("Draft stronger goals, present levels, and progress reports — then paste them into your district’s IEP system.")}
        actions={<Button label={tr("New draft")} icon={<Plus size={18} color={theme.colors.onPrimary} />} onPress={() => open("/draft/new")} />}
      />
      <Banner tone="sensitive" icon={<ShieldCheck size={20} />} title={tr("Drafting help only")} body={tr("Drafts are private to you and delete themselves after {days} days. Names are removed before anything is sent to AI.", { days })} />
      <MyDrafts onOpen={(id) => open(`/draft/${id}`)} />
      <GoalChecker goal={goal} onChange={setGoal} />
      <GoalBank onUse={setGoal} />
    </Screen>
  );
}

function MyDrafts({ onOpen }: { onOpen: (id: string) => void }) {
  const { tr } = useI18n();
  const drafts = useIepDrafts();
  const list = drafts.data ?? [];
  return (
    <VStack gap="sm">
      <SectionHeader title={tr("My drafts")} />
      {drafts.isLoading ? (
        <SkeletonList rows={2} avatar={false} label={tr("Loading")} />
      ) : list.length === 0 ? (
        <Card tone="muted" padding="lg">
          <HStack gap="md">
            <IconTile icon={<FileText size={20} />} tone="neutral" />
            <Text color="textMuted">{tr("Start an IEP or progress report draft. You can link a student or use a placeholder like “Student A”.")}</Text>
          </HStack>
        </Card>
      ) : (
        <Card padding="sm" style={{ gap: 2 }}>
          {list.map((d, i) => (
            <Fragment key={d.id}>
              {i > 0 ? <Divider inset={64} /> : null}
              <DraftRow draft={d} onOpen={() => onOpen(d.id)} />
            </Fragment>
          ))}
        </Card>
      )}
    </VStack>
  );
}

function DraftRow({ draft, onOpen }: { draft: IepDraft; onOpen: () => void }) {
  const { tr } = useI18n();
  const subject = draft.students ? draftListSubject(draft) : tr(draftListSubject(draft));
  return (
    <ListRow
      title={draft.title}
      subtitle={tr("{subject} · {kind} · edited {time}", { subject, kind: tr(kindLabel(draft.kind)), time: shortTime(draft.updated_at) })}
      left={<IconTile icon={<FileText size={20} />} />}
      right={<ChevronForward />}
      onPress={onOpen}
    />
  );
}

function GoalChecker({ goal, onChange }: { goal: string; onChange: (text: string) => void }) {
  const { tr } = useI18n();
  const check = showsGoalScore(goal) ? checkGoal(goal) : null;
  return (
    <Card>
      <CardHeader level={2} icon={<Sparkles size={20} />} title={tr("Goal checker")} subtitle={tr("Paste or write a goal. You’ll see instantly whether it’s specific and measurable.")} />
      <TextField multiline label={tr("Annual goal")} placeholder={tr("By May 2027, given…, [STUDENT] will… with 80% accuracy in 4 of 5 trials, as measured by…")} value={goal} onChange={(e) => onChange(e.target.value)} />
      {check ? (
        <VStack gap="sm" aria-live="polite">
          <HStack gap="sm">
            <Text variant="bodyStrong">{tr("Score")}</Text>
            <ScoreBadge score={check.score} />
          </HStack>
          <GoalComponentLines check={check} />
        </VStack>
      ) : null}
    </Card>
  );
}

const AREA_VALUES = ["all", ...GOAL_AREAS] as const;

function GoalBank({ onUse }: { onUse: (text: string) => void }) {
  const { tr } = useI18n();
  const theme = useTheme();
  const [area, setArea] = useState<string>("all");
  const bank = useGoalBank(area);
  const entries = bank.data ?? [];
  return (
    <VStack gap="sm">
      <SectionHeader title={tr("Goal bank")} />
      <RadioGroup label={tr("Goal area")} values={AREA_VALUES} value={area} onChange={setArea} style={{ display: "flex", gap: theme.spacing.xs, overflowX: "auto", paddingBlock: 4 }}>
        {AREA_VALUES.map((a) => (
          <span key={a} style={{ flexShrink: 0 }}>
            <Chip value={a} label={a === "all" ? tr("All areas") : tr(GOAL_AREA_LABELS[a])} selected={a === area} onPress={() => setArea(a)} />
          </span>
        ))}
      </RadioGroup>
      {bank.isLoading ? (
        <SkeletonCards count={2} media={false} label={tr("Loading")} />
      ) : entries.length === 0 ? (
        <Text color="textMuted" as="p">
          {tr("No goals in this area yet.")}
        </Text>
      ) : (
        entries.map((e) => <GoalBankCard key={e.id} entry={e} onUse={() => onUse(e.text)} />)
      )}
    </VStack>
  );
}

function GoalBankCard({ entry, onUse }: { entry: GoalBankEntry; onUse: () => void }) {
  const { tr } = useI18n();
  const [copied, copy] = useCopied();
  const area = goalAreaLabel(entry.goal_area);
  return (
    <Card padding="lg" style={{ gap: 10 }}>
      <HStack gap="xs" wrap>
        <Badge tone="primary" label={area === entry.goal_area ? area : tr(area)} />
        {entry.grade_band ? <Badge label={tr("Grades {grade_band}", { grade_band: entry.grade_band })} /> : null}
        {entry.source === "curated" ? <Badge tone="success" label={tr("Starter")} /> : null}
      </HStack>
      <Text as="p">{entry.text}</Text>
      <HStack gap="sm" wrap>
        <Button size="sm" variant="secondary" label={tr("Use this goal")} onPress={onUse} />
        <Button size="sm" variant="ghost" icon={<Copy size={16} />} label={copied ? tr("Copied") : tr("Copy")} onPress={() => copy(entry.text)} />
      </HStack>
    </Card>
  );
}
