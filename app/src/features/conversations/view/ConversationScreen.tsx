import { friendlyError, useConversations, useMarkRead, useMe, useMessages, useSendMessage, type Sensitivity } from "@velmora/api";
import { can, conversationTitle, studentName } from "@velmora/shared";
import { Avatar, BackButton, Banner, MAX_CONTENT_WIDTH, Skeleton, SkeletonGroup, Text, useI18n, useTheme } from "@velmora/ui";
import { Lock, TriangleAlert } from "lucide-react";
import { useEffect, useMemo, useState, type CSSProperties, type ReactNode } from "react";
import { memberName, namedMessageIds, nextSensitivity, protectionBannerTitle, seenMessageId, sendableText } from "../logic";
import { StackMain } from "../StackMain";
import { Composer } from "./Composer";
import { MessageBubble } from "./MessageBubble";

/** How soon another member's reading shows as "Seen" while the view is open. */
const SEEN_REFRESH_MS = 10_000;

const column: CSSProperties = { width: "100%", maxWidth: MAX_CONTENT_WIDTH, marginInline: "auto", boxSizing: "border-box" };

/** One conversation: its messages, live while open, and the composer. */
export function ConversationScreen({ conversationId }: { conversationId: string }) {
  const { tr } = useI18n();
  const theme = useTheme();
  const me = useMe().data;
  const readerId = me?.profile.id ?? "";
  const conversation = useConversations(me?.active?.org_id, { refreshEvery: SEEN_REFRESH_MS }).data?.find((c) => c.id === conversationId);
  const messages = useMessages(conversationId);
  const send = useSendMessage(conversationId);
  const markRead = useMarkRead(conversationId);
  const [text, setText] = useState("");
  const [sensitivity, setSensitivity] = useState<Sensitivity>("normal");
  const [urgent, setUrgent] = useState(false);

  const list = useMemo(() => messages.data ?? [], [messages.data]);
  const members = conversation?.conversation_members ?? [];
  const newestId = list.at(-1)?.id;
  const { mutate: markReadNow } = markRead;
  useEffect(() => {
    if (newestId) markReadNow();
  }, [newestId, markReadNow]);

  const named = useMemo(() => namedMessageIds(list, readerId), [list, readerId]);
  const seenId = seenMessageId(list, members, readerId);
  const title = conversation ? conversationTitle(conversation, readerId, tr("Someone")) : null;

  const submit = () => {
    const body = sendableText(text, send.isPending);
    if (body === null) return;
    send.mutate(
      { body, sensitivity, urgent },
      {
        onSuccess: () => {
          setText("");
          setSensitivity("normal");
          setUrgent(false);
        },
      },
    );
  };

  let body: ReactNode;
  if (messages.isLoading) {
    body = (
      <SkeletonGroup label={tr("Loading")}>
        {[220, 160, 260, 120].map((width, i) => (
          <div key={width} style={{ display: "flex", justifyContent: i % 2 === 0 ? "flex-start" : "flex-end" }}>
            <Skeleton width={width} height={40} radius={18} />
          </div>
        ))}
      </SkeletonGroup>
    );
  } else if (list.length === 0) {
    body = (
      <Text color="textMuted" align="center" as="p" style={{ marginTop: theme.spacing.xxl }}>
        {tr("Say hello 👋")}
      </Text>
    );
  } else {
    // newest first in the document, drawn from the bottom up: the view opens at the newest message
    body = [...list].reverse().map((m) => <MessageBubble key={m.id} message={m} readerId={readerId} senderName={named.has(m.id) ? memberName(members, m.sender_id, tr) : null} seen={m.id === seenId} />);
  }

  return (
    <StackMain>
      <div style={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column", background: theme.colors.background, paddingTop: "env(safe-area-inset-top, 0px)", paddingBottom: "env(safe-area-inset-bottom, 0px)" }}>
        <header style={{ ...column, display: "flex", alignItems: "center", gap: theme.spacing.sm, padding: theme.spacing.sm }}>
          <BackButton fallback="/messages" label={tr("Back")} />
          {title !== null ? <Avatar name={title} size={40} /> : null}
          <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
            <Text variant="heading" role="heading" aria-level={1} numberOfLines={1} style={{ fontSize: 18, lineHeight: "24px" }}>
              {title ?? ""}
            </Text>
            {conversation?.students ? (
              <Text variant="caption" color="textMuted">
                {tr("About {name}", { name: studentName(conversation.students) })}
              </Text>
            ) : null}
          </div>
        </header>
        <div style={{ flex: 1, minHeight: 0, overflowY: "auto", display: "flex", flexDirection: "column-reverse" }}>
          <div role="log" aria-label={tr("Messages")} style={{ ...column, padding: theme.spacing.lg, display: "flex", flexDirection: "column-reverse", gap: theme.spacing.sm }}>
            {body}
          </div>
        </div>
        <div style={{ ...column, display: "flex", flexDirection: "column", gap: theme.spacing.sm, paddingInline: theme.spacing.sm }}>
          {send.isError ? <Banner tone="danger" title={tr(friendlyError(send.error))} /> : null}
          {urgent ? <Banner tone="danger" icon={<TriangleAlert size={16} color={theme.colors.danger} />} title={tr("Marked urgent")} body={tr("Notifies right away, even outside school hours. For emergencies, always call the school or 911.")} /> : null}
          {sensitivity !== "normal" ? <Banner tone="sensitive" icon={<Lock size={16} color={theme.colors.sensitive} />} title={tr(protectionBannerTitle(sensitivity))} body={tr("It won’t appear in notifications, can’t be forwarded, and every view is recorded.")} /> : null}
        </div>
        <div style={column}>
          <Composer
            text={text}
            onText={setText}
            sensitivity={sensitivity}
            onCycleSensitivity={can(me?.role, "message.sensitive") ? () => setSensitivity(nextSensitivity) : null}
            urgent={urgent}
            onToggleUrgent={() => setUrgent((u) => !u)}
            onSend={submit}
          />
        </div>
      </div>
    </StackMain>
  );
}
