import { friendlyError, personalDataFileName, useDeleteAccount, useExportMyData, useMe } from "@velmora/api";
import { APP_NAME, saveTextFile } from "@velmora/shared";
import { Banner, Button, Card, CardHeader, HStack, IconTile, ListRow, TextField, useI18n, useTheme, VStack } from "@velmora/ui";
import { Download, Shield, Trash2 } from "lucide-react";
import { useState } from "react";
import { confirmsDeletion, DELETE_WORD } from "../logic";

export function PrivacyCard() {
  const { tr } = useI18n();
  const theme = useTheme();
  const exportData = useExportMyData();
  const [downloadError, setDownloadError] = useState<unknown>(null);
  const [downloaded, setDownloaded] = useState(false);
  const [deleting, setDeleting] = useState(false);

  const download = () => {
    setDownloaded(false);
    setDownloadError(null);
    exportData.mutate(undefined, {
      onSuccess: async (data) => {
        try {
          await saveTextFile(personalDataFileName(), JSON.stringify(data, null, 2), "application/json");
          setDownloaded(true);
        } catch (error) {
          setDownloadError(error);
        }
      },
      onError: setDownloadError,
    });
  };

  return (
    <Card>
      <CardHeader title={tr("Your privacy")} subtitle={tr("{app} never sells your information or shows ads. You can download a copy of your data or delete your account at any time.", { app: APP_NAME })} icon={<Shield size={20} />} level={2} />
      {downloadError ? <Banner tone="danger" body={tr(friendlyError(downloadError))} /> : null}
      {downloaded ? <Banner tone="success" body={tr("Your data was saved. It may include information about children, so keep it somewhere safe.")} /> : null}
      <VStack gap="xxs">
        <ListRow
          title={exportData.isPending ? tr("Preparing your data…") : tr("Download my data")}
          subtitle={tr("Your profile, messages, class updates and drafts, as a file")}
          left={<IconTile icon={<Download size={20} />} />}
          onPress={exportData.isPending ? undefined : download}
        />
        <ListRow
          title={tr("Delete my account")}
          subtitle={tr("Permanently removes your account and personal information")}
          left={<IconTile tone="danger" icon={<Trash2 size={20} color={theme.colors.danger} />} />}
          onPress={() => setDeleting((d) => !d)}
        />
      </VStack>
      {deleting ? <DeletionPanel onCancel={() => setDeleting(false)} /> : null}
    </Card>
  );
}

function DeletionPanel({ onCancel }: { onCancel: () => void }) {
  const { tr } = useI18n();
  const me = useMe().data;
  const remove = useDeleteAccount();
  const [typed, setTyped] = useState("");
  const personalTeacher = !!me?.isStaff && me.active?.organizations?.kind === "personal";
  const body = [
    tr("Your profile, family links, drafts and saved goals are deleted."),
    tr("Messages you sent stay with the school as part of students’ records, without your name."),
    personalTeacher ? tr("Because you’re the only teacher in your workspace, the workspace and its student list are deleted too.") : null,
    tr("Download your data first if you want a copy."),
  ]
    .filter(Boolean)
    .join(" ");
  return (
    <VStack gap="md">
      <Banner tone="danger" title={tr("This can’t be undone")} body={body} />
      <TextField label={tr("Type {word} to confirm", { word: DELETE_WORD })} value={typed} onChange={(e) => setTyped(e.currentTarget.value)} autoCapitalize="characters" autoCorrect="off" spellCheck={false} />
      {remove.error ? <Banner tone="danger" body={tr(friendlyError(remove.error))} /> : null}
      <HStack gap="sm" wrap>
        <Button variant="danger" label={tr("Delete my account")} disabled={!confirmsDeletion(typed)} loading={remove.isPending} onPress={() => remove.mutate()} />
        <Button variant="ghost" label={tr("Cancel")} onPress={onCancel} />
      </HStack>
    </VStack>
  );
}
