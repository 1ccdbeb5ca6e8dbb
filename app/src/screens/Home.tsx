import { PageHeader, Screen, useI18n } from "@velmora/ui";

/** The Home tab's frame; its dashboard cards come with the home screen itself. */
export function Home() {
  const { tr } = useI18n();
  return (
    <Screen>
      <PageHeader title={tr("Home")} />
    </Screen>
  );
}
