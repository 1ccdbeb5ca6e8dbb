import { Badge, HStack, Text, useI18n, useTheme, VStack } from "@velmora/ui";
import { CheckCircle2, CircleDashed } from "lucide-react";
import { GOAL_CHECK_HINTS, GOAL_COMPONENTS, GOAL_FOUND_LABELS, scoreTone, type GoalCheck } from "./logic";

/** "{score} / 5" in the score's tone. */
export function ScoreBadge({ score }: { score: number }) {
  const { tr } = useI18n();
  return <Badge tone={scoreTone(score)} label={tr("{score} / 5", { score })} />;
}

/** A missing component: a dashed circle and what to add. */
function Hint({ text }: { text: string }) {
  const theme = useTheme();
  return (
    <HStack gap="sm" align="flex-start">
      <CircleDashed size={18} color={theme.colors.warning} aria-hidden="true" style={{ flexShrink: 0, marginTop: 2 }} />
      <Text variant="small">{text}</Text>
    </HStack>
  );
}

/** Every component in order: found ones ticked and muted, missing ones with their hint. */
export function GoalComponentLines({ check }: { check: GoalCheck }) {
  const { tr } = useI18n();
  const theme = useTheme();
  return (
    <VStack gap="xs">
      {GOAL_COMPONENTS.map((c) =>
        check.missing.includes(c) ? (
          <Hint key={c} text={tr(GOAL_CHECK_HINTS[c])} />
        ) : (
          <HStack key={c} gap="sm">
            <CheckCircle2 size={18} color={theme.colors.success} aria-hidden="true" style={{ flexShrink: 0 }} />
            <Text variant="small" color="textMuted">
              {tr(GOAL_FOUND_LABELS[c])}
            </Text>
          </HStack>
        ),
      )}
    </VStack>
  );
}

/** Only what is missing, or that nothing is. */
export function GoalMissingLines({ check }: { check: GoalCheck }) {
  const { tr } = useI18n();
  const theme = useTheme();
  if (check.missing.length === 0) {
    return (
      <HStack gap="sm">
        <CheckCircle2 size={18} color={theme.colors.success} aria-hidden="true" />
        <Text variant="small">{tr("Specific and measurable.")}</Text>
      </HStack>
    );
  }
  return (
    <VStack gap="xs">
      {check.missing.map((c) => (
        <Hint key={c} text={tr(GOAL_CHECK_HINTS[c])} />
      ))}
    </VStack>
  );
}
