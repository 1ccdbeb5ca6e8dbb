import { friendlyError, IEP_SECTION_TYPES, useAddIepSection, useDeleteIepDraft, useDeleteIepSection, useIepDraft, type IepDraft, type IepSection, type IepSectionType } from "@velmora/api";
import { getFormatLocale } from "@velmora/shared";
import { BackButton, Banner, Button, ConfirmDialog, focusRing, HStack, LoadingScreen, PageHeader, Screen, Text, tint, typeStyle, useI18n, useInteraction, useTheme, VStack } from "@velmora/ui";
import { Copy, Plus, ShieldCheck, Trash2 } from "lucide-react";
import { useState } from "react";
import { dropSaver, shownContent } from "../autosave";
import { draftPlainText, draftSubject, nextSectionPosition, sectionChipMuted, sectionLabel, IEP_SECTION_LABELS } from "../logic";
import { useOpen } from "../routes";
import { StackMain } from "../StackMain";
import { useCopied } from "../useCopied";
import { SectionCard } from "./SectionCard";

/** One draft, section by section. */
export function DraftScreen({ draftId }: { draftId: string }) {
  const { tr } = useI18n();
  const open = useOpen();
  const read = useIepDraft(draftId);

  if (read.isPending) return <LoadingScreen fallback="/iep" />;
  if (read.isError || !read.data) {
    return (
      <StackMain>
        <Screen>
          <PageHeader back={<BackButton fallback="/iep" label={tr("Back")} />} title={tr("IEP Assistant")} />
          <Banner tone="warning" title={tr("This draft isn’t available. It may have expired or been deleted.")} />
          <div>
            <Button label={tr("Back to IEP Assistant")} onPress={() => open("/iep", true)} />
          </div>
        </Screen>
      </StackMain>
    );
  }
  return <DraftEditor draft={read.data.draft} sections={read.data.sections} />;
}

type Pending = { kind: "draft" } | { kind: "section"; section: IepSection };

function DraftEditor({ draft, sections }: { draft: IepDraft; sections: IepSection[] }) {
  const { tr } = useI18n();
  const theme = useTheme();
  const open = useOpen();
  const addSection = useAddIepSection(draft.id);
  const deleteSection = useDeleteIepSection(draft.id);
  const deleteDraft = useDeleteIepDraft();
  const [choosing, setChoosing] = useState(false);
  const [confirming, setConfirming] = useState<Pending | null>(null);
  const [copied, copy] = useCopied();

  const subject = draft.students ? draftSubject(draft) : tr(draftSubject(draft));
  const ordered = [...sections].sort((a, b) => a.position - b.position);
  const expires = draft.expires_at ? new Date(draft.expires_at).toLocaleDateString(getFormatLocale()) : null;
  const error = addSection.error ?? deleteSection.error;

  const copyAll = () => {
    const shown = new Map<string, string>();
    for (const s of ordered) {
      const text = shownContent(s.id);
      if (text !== undefined) shown.set(s.id, text);
    }
    copy(draftPlainText(draft.title, subject, ordered, shown));
  };

  const add = (type: IepSectionType) => {
    setChoosing(false);
    addSection.mutate({ sectionType: type, position: nextSectionPosition(sections) });
  };

  const confirm = () => {
    if (!confirming) return;
    if (confirming.kind === "draft") {
      deleteDraft.mutate(draft.id, { onSuccess: () => open("/iep", true) });
      return;
    }
    const section = confirming.section;
    setConfirming(null);
    // removing a section is the one way its unsaved typing is let go; a removal that failed
    // leaves the section, and what was typed in it, as they were
    deleteSection.mutate(section.id, { onSuccess: () => dropSaver(section.id) });
  };

  return (
    <StackMain>
      <Screen>
        <PageHeader back={<BackButton fallback="/iep" label={tr("Back")} />} eyebrow={draft.kind === "iep" ? tr("{subject} · IEP draft", { subject }) : tr("{subject} · Progress report draft", { subject })} title={draft.title} />
        <Banner
          tone="sensitive"
          icon={<ShieldCheck size={20} />}
          title={expires ? tr("Private to you · deletes itself on {date} unless you keep editing", { date: expires }) : undefined}
          body={tr("Families never see drafts, and drafts can’t be sent through Velmora. When it’s ready, copy it into your district’s IEP system. That’s the official record.")}
        />
        <div>
          <Button variant="secondary" icon={<Copy size={18} color={theme.colors.onPrimarySoft} />} label={copied ? tr("Copied") : tr("Copy whole draft")} onPress={copyAll} />
        </div>
        {error ? <Banner tone="danger" title={tr(friendlyError(error))} /> : null}
        {ordered.map((s) => (
          <SectionCard key={s.id} draftId={draft.id} section={s} onRemove={() => setConfirming({ kind: "section", section: s })} />
        ))}
        {choosing ? (
          <VStack gap="sm">
            <Text variant="smallStrong" color="textMuted" id="add-section-caption">
              {tr("Add a section")}
            </Text>
            <HStack gap="xs" wrap role="group" aria-labelledby="add-section-caption">
              {IEP_SECTION_TYPES.map((type) => (
                <SectionTypeChip key={type} label={tr(IEP_SECTION_LABELS[type])} muted={sectionChipMuted(type, sections)} onPress={() => add(type)} />
              ))}
            </HStack>
          </VStack>
        ) : (
          <div>
            <Button variant="secondary" icon={<Plus size={18} color={theme.colors.onPrimarySoft} />} label={tr("Add a section")} loading={addSection.isPending} onPress={() => setChoosing(true)} />
          </div>
        )}
        <HStack justify="center">
          <Button variant="ghost" icon={<Trash2 size={18} />} label={tr("Delete this draft")} onPress={() => setConfirming({ kind: "draft" })} />
        </HStack>
      </Screen>
      <ConfirmDialog
        visible={!!confirming}
        title={confirming?.kind === "section" ? tr("Remove “{label}”? This can’t be undone.", { label: tr(sectionLabel(confirming.section.section_type)) }) : tr("Delete this whole draft? This can’t be undone.")}
        confirmLabel={confirming?.kind === "section" ? tr("Remove") : tr("Delete")}
        cancelLabel={tr("Cancel")}
        loading={confirming?.kind === "draft" && deleteDraft.isPending}
        error={confirming?.kind === "draft" && deleteDraft.error ? tr(friendlyError(deleteDraft.error)) : null}
        onConfirm={confirm}
        onCancel={() => setConfirming(null)}
      />
    </StackMain>
  );
}

/** A chip of a type the draft already holds sits on a muted ground; it stays selectable. */
function SectionTypeChip({ label, muted, onPress }: { label: string; muted: boolean; onPress: () => void }) {
  const theme = useTheme();
  const ix = useInteraction();
  return (
    <button
      type="button"
      onClick={onPress}
      {...ix.handlers}
      style={{
        appearance: "none",
        font: "inherit",
        cursor: "pointer",
        minHeight: 36,
        borderRadius: theme.radius.sm,
        paddingInline: 14,
        border: `1px solid ${theme.colors.borderInput}`,
        background: tint(muted ? theme.colors.surfaceMuted : theme.colors.surface, theme.colors.text, ix),
        color: theme.colors.text,
        ...typeStyle("smallStrong"),
        ...focusRing(theme, ix.focusVisible),
      }}
    >
      {label}
    </button>
  );
}
