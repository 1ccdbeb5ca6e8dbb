import { friendlyError, useArchivedStudents, useSetStudentArchived, type ArchivedStudent } from "@velmora/api";
import { shortDate } from "@velmora/shared";
import { Button, Card, ConfirmDialog, Divider, ListRow, SectionHeader, useI18n, useTheme } from "@velmora/ui";
import { Archive, RotateCcw } from "lucide-react";
import { Fragment, useState } from "react";
import { fullDisplayName } from "../logic";

/** Students taken off the roster, and putting them back. Hidden while there are none. */
export function RemovedStudents({ orgId }: { orgId: string | undefined }) {
  const { tr } = useI18n();
  const removed = useArchivedStudents(orgId);
  const restore = useSetStudentArchived();
  const [expanded, setExpanded] = useState(false);
  const [confirming, setConfirming] = useState<ArchivedStudent | null>(null);

  const list = removed.data ?? [];
  if (list.length === 0) return null;

  const close = () => {
    setConfirming(null);
    restore.reset();
  };
  const confirmName = confirming ? fullDisplayName(confirming) : "";

  return (
    <section style={{ display: "flex", flexDirection: "column", gap: 12 }}>
      <SectionHeader
        title={tr("Removed students")}
        subtitle={tr("Their records and message history are kept. Restoring a student puts them back on the roster and gives their family access again.")}
        action={<Button size="sm" variant="ghost" label={expanded ? tr("Hide") : tr("Show {n}", { n: list.length })} expanded={expanded} onPress={() => setExpanded((e) => !e)} />}
      />
      {expanded ? (
        <Card padding="xs">
          {list.map((student, i) => (
            <Fragment key={student.id}>
              {i > 0 ? <Divider inset={68} /> : null}
              <RemovedRow student={student} onRestore={() => setConfirming(student)} />
            </Fragment>
          ))}
        </Card>
      ) : null}
      <ConfirmDialog
        visible={!!confirming}
        title={tr("Restore {name}?", { name: confirmName })}
        body={tr("They’ll be back on your roster, in their classes and in photo tagging, and their family will have access again.")}
        confirmLabel={tr("Restore student")}
        cancelLabel={tr("Cancel")}
        tone="primary"
        loading={restore.isPending}
        error={restore.error ? tr(friendlyError(restore.error)) : null}
        onConfirm={() => confirming && restore.mutate({ studentId: confirming.id, archived: false }, { onSuccess: () => setConfirming(null) })}
        onCancel={close}
      />
    </section>
  );
}

function RemovedRow({ student, onRestore }: { student: ArchivedStudent; onRestore: () => void }) {
  const { tr } = useI18n();
  const theme = useTheme();
  const name = fullDisplayName(student);
  return (
    <ListRow
      title={name}
      subtitle={tr("Removed {date}", { date: shortDate(student.archived_at) })}
      left={
        <span aria-hidden="true" style={{ width: 40, height: 40, borderRadius: "50%", flexShrink: 0, display: "inline-flex", alignItems: "center", justifyContent: "center", background: theme.colors.surfaceMuted, color: theme.colors.textMuted }}>
          <Archive size={20} />
        </span>
      }
      right={<Button size="sm" variant="secondary" label={tr("Restore")} icon={<RotateCcw size={16} />} accessibilityLabel={tr("Restore {name}", { name })} onPress={onRestore} />}
    />
  );
}
