import { friendlyError, useOnDemandTranslation, useSensitiveMessage, type MessageRow } from "@velmora/api";
import { longTime } from "@velmora/shared";
import { Badge, focusRing, Text, TranslatedText, useI18n, useInteraction, useTheme } from "@velmora/ui";
import { Lock } from "lucide-react";
import { useState } from "react";
import { isProtected, mergedTranslations, protectedLabel, protectedTag, wantsTranslation } from "../logic";

export interface BubbleProps {
  message: MessageRow;
  readerId: string;
  /** The sender's name above the bubble, when the run of their messages starts here. */
  senderName: string | null;
  seen: boolean;
}

/** One message: the reader's own at the end, others' at the start; a protected one opens on press. */
export function MessageBubble({ message: m, readerId, senderName, seen }: BubbleProps) {
  const { tr, lang } = useI18n();
  const theme = useTheme();
  const mine = m.sender_id === readerId;
  const locked = isProtected(m);
  const name = mine ? tr("You") : (senderName ?? tr("Message"));
  const meta = [longTime(m.created_at)];
  if (m.edited_at) meta.push(tr("edited"));
  if (m.is_auto_reply) meta.push(tr("Automatic reply"));
  if (seen) meta.push(tr("Seen"));
  const bottomStart = mine ? 22 : 6;
  const bottomEnd = mine ? 6 : 22;

  return (
    <div style={{ display: "flex", flexDirection: "column", alignItems: mine ? "flex-end" : "flex-start", gap: 4 }}>
      {senderName ? (
        <Text variant="caption" color="textMuted" style={{ paddingInline: 12 }}>
          {senderName}
        </Text>
      ) : null}
      <div
        role="group"
        aria-label={`${name}, ${longTime(m.created_at)}`}
        style={{
          maxWidth: "78%",
          boxSizing: "border-box",
          borderRadius: 22,
          borderEndStartRadius: bottomStart,
          borderEndEndRadius: bottomEnd,
          padding: "10px 16px",
          display: "flex",
          flexDirection: "column",
          gap: 4,
          background: locked ? theme.colors.sensitiveSoft : mine ? theme.colors.bubbleMine : theme.colors.bubbleTheirs,
          border: locked ? `1px solid ${theme.colors.sensitive}` : undefined,
          overflowWrap: "anywhere",
        }}
      >
        {m.urgent ? <Badge label={tr("Urgent")} tone="danger" /> : null}
        {locked ? <ProtectedBody message={m} /> : m.deleted_at ? (
          <Text variant="small" color="textMuted" style={{ fontStyle: "italic" }}>
            {tr("Message removed")}
          </Text>
        ) : (
          <PlainBody message={m} mine={mine} readerId={readerId} readerLanguage={lang} />
        )}
      </div>
      <Text variant="caption" color="textSubtle" style={{ paddingInline: 12 }}>
        {meta.join(" · ")}
      </Text>
    </div>
  );
}

function PlainBody({ message: m, mine, readerId, readerLanguage }: { message: MessageRow; mine: boolean; readerId: string; readerLanguage: string }) {
  const wanted = wantsTranslation(m, readerId, readerLanguage);
  const onDemand = useOnDemandTranslation({ messageId: m.id }, readerLanguage, wanted);
  return (
    <TranslatedText
      text={m.body}
      sourceLanguage={m.source_language}
      translations={mergedTranslations(m.translations, onDemand.data)}
      readerLanguage={readerLanguage}
      color={mine ? "onBubbleMine" : "text"}
      linkColor={mine ? "onBubbleMine" : "primary"}
    />
  );
}

/** Closed until pressed: only then is the text asked for, and the asking recorded. */
function ProtectedBody({ message: m }: { message: MessageRow }) {
  const { tr, lang } = useI18n();
  const theme = useTheme();
  const ix = useInteraction();
  const [opened, setOpened] = useState(false);
  const content = useSensitiveMessage(m.id, opened);

  if (opened && content.isLoading) {
    return (
      <Text variant="small" color="textMuted">
        {tr("Opening…")}
      </Text>
    );
  }
  if (opened && content.isSuccess) {
    return (
      <>
        <span style={{ display: "inline-flex", alignItems: "center", gap: 4 }}>
          <Lock size={12} color={theme.colors.sensitive} aria-hidden="true" />
          <Text variant="caption" color="sensitive">
            {tr(protectedTag(m.sensitivity))}
          </Text>
        </span>
        <TranslatedText text={content.data?.body ?? ""} sourceLanguage={m.source_language} translations={content.data?.translations ?? null} readerLanguage={lang} linkColor="sensitive" />
      </>
    );
  }
  return (
    <>
      <button
        type="button"
        aria-description={tr("Opens this protected message. Opening it is recorded.")}
        onClick={() => {
          if (opened && content.isError) void content.refetch();
          setOpened(true);
        }}
        {...ix.handlers}
        style={{ all: "unset", cursor: "pointer", display: "flex", alignItems: "center", gap: 8, borderRadius: 8, ...focusRing(theme, ix.focusVisible) }}
      >
        <Lock size={16} color={theme.colors.sensitive} aria-hidden="true" style={{ flexShrink: 0 }} />
        <span style={{ display: "flex", flexDirection: "column" }}>
          <Text variant="smallStrong" color="sensitive">
            {tr(protectedLabel(m.sensitivity))}
          </Text>
          <Text variant="caption" color="textMuted">
            {tr("Tap to view")}
          </Text>
        </span>
      </button>
      {opened && content.isError ? (
        <Text variant="small" color="danger" role="alert">
          {tr(friendlyError(content.error))}
        </Text>
      ) : null}
    </>
  );
}
