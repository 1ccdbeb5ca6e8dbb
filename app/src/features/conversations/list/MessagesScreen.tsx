import { useConversations, useMe, type Conversation } from "@velmora/api";
import { conversationTitle, shortTime } from "@velmora/shared";
import { Avatar, Button, Card, EmptyState, ListRow, PageHeader, Screen, SkeletonList, useI18n, useIsWide, useTheme } from "@velmora/ui";
import { Lock, MessageSquare, SquarePen } from "lucide-react";
import { conversationSubtitle, isProtected } from "../logic";
import { useOpen } from "../routes";

/** How soon a message in a conversation that is not open shows in the list. */
const LIST_REFRESH_MS = 20_000;

/** The reader's conversations in the active organization, the newest first. */
export function MessagesScreen() {
  const { tr } = useI18n();
  const theme = useTheme();
  const wide = useIsWide();
  const open = useOpen();
  const me = useMe().data;
  const conversations = useConversations(me?.active?.org_id, { readOnOpen: true, refreshEvery: LIST_REFRESH_MS });
  const list = conversations.data ?? [];
  const startNew = () => open("/conversation/new");

  return (
    <Screen>
      <PageHeader title={tr("Messages")} actions={wide ? <Button variant="secondary" label={tr("New")} icon={<SquarePen size={18} color={theme.colors.onPrimarySoft} />} onPress={startNew} /> : undefined} />
      {conversations.isLoading ? (
        <SkeletonList rows={5} label={tr("Loading")} />
      ) : list.length === 0 ? (
        // a list that could not be read shows as empty: there is nothing else to offer here
        <EmptyState
          icon={<MessageSquare size={24} color={theme.colors.primary} />}
          title={tr("No conversations yet")}
          body={me?.isStaff ? tr("Start a private conversation with a student’s family or team.") : tr("Send a message to your child’s teacher any time. They’ll reply during school hours.")}
          action={<Button label={tr("Start a conversation")} onPress={startNew} />}
        />
      ) : (
        <Card padding="sm" style={{ gap: 2 }}>
          {list.map((c) => (
            <ConversationRow key={c.id} conversation={c} readerId={me?.profile.id ?? ""} onOpen={() => open(`/conversation/${c.id}`)} />
          ))}
        </Card>
      )}
    </Screen>
  );
}

function ConversationRow({ conversation: c, readerId, onOpen }: { conversation: Conversation; readerId: string; onOpen: () => void }) {
  const { tr, lang } = useI18n();
  const theme = useTheme();
  const title = conversationTitle(c, readerId, tr("Someone"));
  const locked = !!c.last && isProtected(c.last);
  return (
    <ListRow
      title={title}
      subtitle={conversationSubtitle(c, readerId, lang, tr)}
      trailingText={shortTime(c.last_message_at)}
      emphasized={c.unread}
      accessibilityHint={tr("Opens the conversation")}
      onPress={onOpen}
      left={
        <span style={{ position: "relative", display: "inline-flex", flexShrink: 0 }}>
          <Avatar name={title} size={48} />
          {locked ? (
            <span
              aria-hidden="true"
              style={{
                position: "absolute",
                insetInlineEnd: -2,
                bottom: -2,
                width: 18,
                height: 18,
                boxSizing: "border-box",
                borderRadius: "50%",
                background: theme.colors.sensitive,
                border: `2px solid ${theme.colors.surface}`,
                display: "inline-flex",
                alignItems: "center",
                justifyContent: "center",
              }}
            >
              <Lock size={9} color="#FFFFFF" strokeWidth={3} />
            </span>
          ) : null}
        </span>
      }
      right={c.unread ? <span role="img" aria-label={tr("Unread")} style={{ width: 10, height: 10, borderRadius: "50%", background: theme.colors.primary, flexShrink: 0 }} /> : undefined}
    />
  );
}
