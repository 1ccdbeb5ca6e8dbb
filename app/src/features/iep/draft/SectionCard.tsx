import { useAiAssist, useUpdateIepSection, type IepSection, type SectionFields } from "@velmora/api";
import { LANGUAGE_CODES, LANGUAGES } from "@velmora/shared";
import { Badge, Banner, Button, Card, Chip, HStack, IconButton, RadioGroup, Spacer, Text, TextField, useI18n, useTheme, VStack } from "@velmora/ui";
import { Check, Copy, Trash2, Wand2 } from "lucide-react";
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { saverFor } from "../autosave";
import { GoalMissingLines, ScoreBadge } from "../GoalCheckLines";
import { ASSIST_LABELS, assistDisabled, assistTask, checkGoal, IEP_TEMPLATES, SAVE_CAPTIONS, saveCaption, sectionLabel, showsGoalScore } from "../logic";
import { useCopied } from "../useCopied";

/** What the server keeps of a section's text, and of its notes: a longer one could never be saved. */
const SECTION_TEXT_LIMIT = 20_000;

interface Notice {
  tone: "warning" | "danger";
  text: string;
}

/** One section of a draft: its text and notes, saved as they are typed, and the assistant. */
export function SectionCard({ draftId, section, onRemove }: { draftId: string; section: IepSection; onRemove: () => void }) {
  const { tr } = useI18n();
  const theme = useTheme();
  const update = useUpdateIepSection(draftId);
  const save = useCallback((fields: SectionFields) => update.mutateAsync({ id: section.id, ...fields }), [update, section.id]);
  const [saver] = useState(() => saverFor(section.id, section, save));
  saver.save = save;
  const saveState = useSyncExternalStore(
    useCallback((listener: () => void) => saver.subscribe(listener), [saver]),
    () => saver.state,
  );
  const [text, setText] = useState(saver.content);
  const [notes, setNotes] = useState(saver.notes);
  const [aiGenerated, setAiGenerated] = useState(saver.aiGenerated);
  const [notesOpen, setNotesOpen] = useState(saver.notes !== "" || saver.content === "");
  const [copied, copy] = useCopied();

  useEffect(() => {
    saver.attach();
    return () => saver.detach();
  }, [saver]);

  const label = tr(sectionLabel(section.section_type));
  const template = IEP_TEMPLATES[section.section_type];
  const blank = text.trim() === "";

  const editText = (value: string) => {
    setText(value);
    saver.edit("content", value);
  };
  const editNotes = (value: string) => {
    setNotes(value);
    saver.edit("notes", value);
  };
  const takeSuggestion = (suggestion: string) => {
    setText(suggestion);
    setAiGenerated(true);
    saver.apply(suggestion);
  };

  const goal = section.section_type === "annual_goal" && showsGoalScore(text) ? checkGoal(text) : null;

  return (
    <Card style={{ gap: 14 }}>
      <HStack gap="sm" wrap>
        <Text variant="heading" role="heading" aria-level={2} style={{ fontSize: 18, lineHeight: "26px" }}>
          {label}
        </Text>
        {aiGenerated ? <Badge tone="sensitive" label={tr("AI-assisted · review")} /> : null}
        <Spacer />
        <IconButton icon={<Trash2 size={18} />} label={tr("Remove {label}", { label })} onPress={onRemove} />
      </HStack>
      <TextField multiline label={label} value={text} maxLength={SECTION_TEXT_LIMIT} placeholder={template ? tr("Start writing, use the template, or ask the assistant.") : tr("Start writing or ask the assistant.")} onChange={(e) => editText(e.target.value)} />
      {goal ? (
        <VStack gap="xs">
          <HStack gap="sm">
            <Text variant="smallStrong">{tr("Goal check")}</Text>
            <ScoreBadge score={goal.score} />
          </HStack>
          <GoalMissingLines check={goal} />
        </VStack>
      ) : null}
      {notesOpen ? (
        <TextField
          multiline
          label={tr("Your notes and data (for you and the assistant)")}
          value={notes}
          maxLength={SECTION_TEXT_LIMIT}
          placeholder={tr("e.g. reads 42 wcpm on grade-1 passages (Sept probes: 38, 41, 44); strong sight-word recall; family wants more independent reading at home")}
          hint={tr("Use “the student” instead of names when you can. Names are removed before anything is sent to AI.")}
          onChange={(e) => editNotes(e.target.value)}
        />
      ) : (
        <div>
          <Button size="sm" variant="ghost" label={tr("Add notes and data")} onPress={() => setNotesOpen(true)} />
        </div>
      )}
      <Assistant draftId={draftId} section={section} text={text} notes={notes} onUse={takeSuggestion}>
        {template && blank ? <Button size="sm" variant="ghost" label={tr("Use template")} onPress={() => editText(template)} /> : null}
        {!blank ? <Button size="sm" variant="ghost" icon={<Copy size={16} />} label={copied ? tr("Copied") : tr("Copy")} onPress={() => copy(text)} /> : null}
        <Spacer />
        <Text variant="caption" color={saveCaption(saveState) === "failed" ? "danger" : "textMuted"} aria-live="polite" style={{ color: saveCaption(saveState) === "failed" ? theme.colors.danger : undefined }}>
          {tr(SAVE_CAPTIONS[saveCaption(saveState)])}
        </Text>
      </Assistant>
    </Card>
  );
}

/** The assistant's part of a card: the family's language, its notice, its suggestion, and the action row. */
function Assistant({ draftId, section, text, notes, onUse, children }: { draftId: string; section: IepSection; text: string; notes: string; onUse: (suggestion: string) => void; children: React.ReactNode }) {
  const { tr } = useI18n();
  const theme = useTheme();
  const assist = useAiAssist();
  const [suggestion, setSuggestion] = useState<string | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [language, setLanguage] = useState("en");
  const summary = section.section_type === "parent_summary";
  const task = assistTask(section.section_type, text);

  const ask = () => {
    setNotice(null);
    setSuggestion(null);
    assist.mutate(
      { workspaceId: draftId, sectionType: section.section_type, task, notes, currentText: text, ...(summary ? { targetLanguage: language } : {}) },
      {
        onSuccess: (answer) => {
          if (answer.ok) setSuggestion(answer.text);
          else setNotice({ tone: answer.reason === "not_configured" ? "warning" : "danger", text: answer.message });
        },
      },
    );
  };

  return (
    <>
      {summary ? (
        <VStack gap="xs">
          <Text variant="small" color="textMuted" as="p">
            {tr("For you to print or bring to the IEP meeting. Like all drafts, it’s private to you and can’t be sent to families through Velmora.")}
          </Text>
          <Text variant="smallStrong" color="textMuted">
            {tr("Family’s language")}
          </Text>
          <RadioGroup label={tr("Family’s language")} values={LANGUAGE_CODES} value={language} onChange={setLanguage} style={{ display: "flex", gap: theme.spacing.xs, overflowX: "auto", paddingBlock: 4 }}>
            {LANGUAGES.map((l) => (
              <span key={l.code} style={{ flexShrink: 0 }}>
                <Chip
                  value={l.code}
                  label={l.native}
                  lang={l.code}
                  selected={l.code === language}
                  leading={l.code === language ? <Check size={14} color={theme.colors.primary} aria-hidden="true" /> : undefined}
                  accessibilityLabel={l.native === l.label ? l.native : `${l.native} (${l.label})`}
                  onPress={() => setLanguage(l.code)}
                />
              </span>
            ))}
          </RadioGroup>
        </VStack>
      ) : null}
      {notice ? <Banner tone={notice.tone} title={tr(notice.text)} /> : null}
      {suggestion !== null ? (
        <Card tone="sensitive" padding="lg" style={{ gap: 10 }}>
          <HStack gap="sm">
            <Wand2 size={18} color={theme.colors.sensitive} aria-hidden="true" />
            <Text variant="smallStrong">{tr("Suggestion: review before using")}</Text>
          </HStack>
          <Text as="p" style={{ whiteSpace: "pre-wrap", userSelect: "text" }}>
            {suggestion}
          </Text>
          <HStack gap="sm" wrap>
            <Button
              size="sm"
              label={text.trim() === "" ? tr("Use this") : tr("Replace my text")}
              onPress={() => {
                onUse(suggestion);
                setSuggestion(null);
              }}
            />
            <Button size="sm" variant="secondary" label={tr("Discard")} onPress={() => setSuggestion(null)} />
          </HStack>
        </Card>
      ) : null}
      <HStack gap="sm" wrap>
        <Button size="sm" variant="secondary" icon={<Wand2 size={16} color={theme.colors.onPrimarySoft} />} label={tr(ASSIST_LABELS[task])} loading={assist.isPending} disabled={assistDisabled(task, text, notes)} onPress={ask} />
        {children}
      </HStack>
    </>
  );
}
