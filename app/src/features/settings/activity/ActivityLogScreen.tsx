import { friendlyError, useActivityLog, useMe, type ActivityEntry } from "@velmora/api";
import { longTime } from "@velmora/shared";
import { BackButton, Banner, Card, Divider, EmptyState, PageHeader, Screen, SkeletonList, Text, useI18n, VStack } from "@velmora/ui";
import { FileText } from "lucide-react";
import { Fragment } from "react";
import { activityDescriptionKey, actorKey, rawDescription } from "../logic";

const ENTRIES = 200;

export function ActivityLogScreen() {
  const { tr } = useI18n();
  const me = useMe().data;
  const log = useActivityLog(me?.active?.org_id, ENTRIES);
  const entries = log.data ?? [];
  return (
    // a screen stacked over the tabs brings its own main landmark
    <main style={{ flex: 1, minWidth: 0, minHeight: 0, display: "flex", flexDirection: "column" }}>
      <Screen>
        <PageHeader
          back={<BackButton fallback="/" label={tr("Back")} />}
          eyebrow={me?.active?.organizations?.name}
          title={tr("Activity log")}
          subtitle={tr("A permanent record of who changed student records, who opened protected messages, and changes to staff and settings. It can’t be edited or deleted. Keep it as your record of access.")}
        />
        {log.isLoading ? (
          <SkeletonList rows={6} avatar={false} />
        ) : log.error ? (
          <Banner tone="danger" body={tr(friendlyError(log.error))} />
        ) : entries.length === 0 ? (
          <EmptyState icon={<FileText size={32} />} title={tr("Nothing yet")} body={tr("Activity will appear here as your team uses Velmora.")} />
        ) : (
          <Card padding="md">
            {entries.map((entry, i) => (
              <Fragment key={entry.id}>
                {i > 0 ? <Divider /> : null}
                <Entry entry={entry} />
              </Fragment>
            ))}
          </Card>
        )}
      </Screen>
    </main>
  );
}

function Entry({ entry }: { entry: ActivityEntry }) {
  const { tr } = useI18n();
  const actor = actorKey(entry);
  const key = activityDescriptionKey(entry);
  return (
    <VStack gap="xxs" style={{ padding: "8px 4px" }}>
      <Text>
        <Text variant="bodyStrong" as="span">
          {"name" in actor ? actor.name : tr(actor.key)}
        </Text>{" "}
        {key ? tr(key) : rawDescription(entry)}
      </Text>
      <Text variant="caption" color="textMuted">
        {longTime(entry.created_at)}
      </Text>
    </VStack>
  );
}
