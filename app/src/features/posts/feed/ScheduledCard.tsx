import { friendlyError, useCancelScheduledPost, useMe, useScheduledPosts } from "@velmora/api";
import { longTime } from "@velmora/shared";
import { Banner, Button, Card, ListRow, Text, useI18n, useTheme } from "@velmora/ui";
import { Clock } from "lucide-react";
import { scheduledSubtitle, scheduledTitle } from "../logic";

/** The author's posts that have not gone out yet, soonest first, each with a way to call it off. */
export function ScheduledCard() {
  const { tr } = useI18n();
  const theme = useTheme();
  const me = useMe().data;
  const scheduled = useScheduledPosts(me?.active?.org_id);
  const cancel = useCancelScheduledPost();
  const list = scheduled.data ?? [];
  if (list.length === 0) return null;
  return (
    <Card tone="muted" padding="lg" style={{ gap: 4 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 8, paddingInline: 8 }}>
        <Clock size={18} color={theme.colors.primary} aria-hidden="true" />
        <Text variant="heading" role="heading" aria-level={2}>
          {tr("Scheduled")}
        </Text>
      </div>
      {cancel.isError ? <Banner tone="danger" title={tr(friendlyError(cancel.error))} /> : null}
      {list.map((p) => {
        const time = longTime(p.published_at);
        return (
          <ListRow
            key={p.id}
            title={scheduledTitle(p, tr)}
            subtitle={scheduledSubtitle(p, time, tr)}
            right={
              <Button
                variant="ghost"
                size="sm"
                label={tr("Cancel")}
                accessibilityLabel={tr("Cancel the update scheduled for {time}", { time })}
                loading={cancel.isPending && cancel.variables === p.id}
                onPress={() => cancel.mutate(p.id)}
              />
            }
          />
        );
      })}
    </Card>
  );
}
