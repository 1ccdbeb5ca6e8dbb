import { useMe } from "@velmora/api";
import { can, isAdmin } from "@velmora/shared";
import { PageHeader, Screen, useI18n } from "@velmora/ui";
import { FeedList, ScheduledCard } from "../features/posts";

/** The Home tab: the class-update feed for those who work with students and their families. */
export function Home() {
  const { tr } = useI18n();
  const me = useMe().data;
  const role = me?.role;
  // administrators who do not work with students get an overview of their organization instead
  const feed = !!me && !(isAdmin(role) && !can(role, "students.view"));
  return (
    <Screen>
      <PageHeader title={tr("Home")} />
      {feed ? <FeedList between={can(role, "post.create") ? <ScheduledCard /> : undefined} /> : null}
    </Screen>
  );
}
