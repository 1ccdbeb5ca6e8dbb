import { useFeed, useLiveFeed, useMarkPostsSeen, useMe, usePostReach } from "@velmora/api";
import { can } from "@velmora/shared";
import { Button, Chip, EmptyState, RadioGroup, SkeletonCards, useI18n, useTheme, VStack } from "@velmora/ui";
import { Sun } from "lucide-react";
import { useMemo, useState, type ReactNode } from "react";
import { feedClasses, filterByClass } from "../logic";
import { useOpen } from "../routes";
import { PostCard } from "./PostCard";

const ALL = "";

/**
 * The organization's class updates, newest first, with a class filter once there is more
 * than one class. `between` sits after the filter and before the cards (the home puts the
 * Scheduled card there).
 */
export function FeedList({ between }: { between?: ReactNode }) {
  const { tr, lang } = useI18n();
  const theme = useTheme();
  const open = useOpen();
  const me = useMe().data;
  const orgId = me?.active?.org_id;
  const staff = !!me?.isStaff;
  const viewerId = me?.profile.id ?? "";
  const feed = useFeed(orgId);
  useLiveFeed(orgId);
  const posts = useMemo(() => feed.data ?? [], [feed.data]);
  const [classId, setClassId] = useState<string>(ALL);

  // seen marks and reach cover every post read, whatever the filter shows
  const ids = useMemo(() => posts.map((p) => p.id), [posts]);
  useMarkPostsSeen(ids, !!me && !staff);
  const reach = usePostReach(ids, staff);

  const classes = feedClasses(posts);
  const chosen = classes.some((c) => c.id === classId) ? classId : ALL;
  const shown = filterByClass(posts, chosen || null);
  const mayPost = can(me?.role, "post.create");

  return (
    <VStack gap="lg">
      {classes.length >= 2 ? (
        <RadioGroup label={tr("Class")} values={[ALL, ...classes.map((c) => c.id)]} value={chosen} onChange={setClassId} style={{ display: "flex", flexWrap: "wrap", gap: theme.spacing.sm }}>
          <Chip label={tr("All classes")} value={ALL} selected={chosen === ALL} onPress={() => setClassId(ALL)} />
          {classes.map((c) => (
            <Chip key={c.id} label={c.name} value={c.id} selected={chosen === c.id} onPress={() => setClassId(c.id)} />
          ))}
        </RadioGroup>
      ) : null}
      {between}
      {feed.isLoading ? (
        <SkeletonCards label={tr("Loading")} />
      ) : shown.length === 0 ? (
        // a feed that could not be read shows as empty: there is nothing else to offer here
        mayPost ? (
          <EmptyState
            icon={<Sun size={24} color={theme.colors.primary} />}
            title={tr("Share your first update")}
            body={tr("Post photos and announcements to every family at once, or send a private daily update to just one family.")}
            action={<Button label={tr("Post an update")} onPress={() => open("/post/new")} />}
          />
        ) : (
          <EmptyState icon={<Sun size={24} color={theme.colors.primary} />} title={tr("No updates yet")} body={tr("When your child’s teacher shares photos or news, it will show up here.")} />
        )
      ) : (
        shown.map((p) => <PostCard key={p.id} post={p} readerLanguage={lang} isStaff={staff} viewerId={viewerId} reach={reach.data?.[p.id]} />)
      )}
    </VStack>
  );
}
