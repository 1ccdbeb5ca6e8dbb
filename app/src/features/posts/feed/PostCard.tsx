import { POST_MEDIA_BUCKET, useAcknowledgePost, useOnDemandTranslation, useSignedUrls, useToggleReaction, type FeedPost, type PostMediaRow, type ReachRecord } from "@velmora/api";
import { shortTime } from "@velmora/shared";
import { Avatar, Badge, Button, Card, focusRing, Text, TranslatedText, useI18n, useInteraction, useTheme, type Theme } from "@velmora/ui";
import { Check, Eye, Megaphone, Star, TriangleAlert } from "lucide-react";
import { useMemo, useState } from "react";
import { acknowledgedBy, badgeFor, mergedTranslations, needsTranslation, orderedMedia, photoGrid, reactionLabel, reactionToggles, shownTitle, wantsFetchedTranslation, type KindIcon, type ReactionToggle } from "../logic";
import { PhotoViewer } from "./PhotoViewer";

export interface PostCardProps {
  post: FeedPost;
  readerLanguage: string;
  isStaff: boolean;
  viewerId: string;
  reach?: ReachRecord;
}

function kindIcon(icon: KindIcon, theme: Theme) {
  if (icon === "megaphone") return <Megaphone size={12} color={theme.colors.primary} aria-hidden="true" />;
  if (icon === "warning") return <TriangleAlert size={12} color={theme.colors.danger} aria-hidden="true" />;
  if (icon === "star") return <Star size={12} color={theme.colors.success} aria-hidden="true" />;
  return undefined;
}

/** One class update as its reader sees it: staff with the families' answers, families with theirs to give. */
export function PostCard({ post, readerLanguage, isStaff, viewerId, reach }: PostCardProps) {
  const { tr, trn } = useI18n();
  const theme = useTheme();
  const photos = useMemo(() => orderedMedia(post.post_media), [post.post_media]);

  const fetchTranslation = wantsFetchedTranslation(post, readerLanguage);
  const fetched = useOnDemandTranslation({ postId: post.id }, readerLanguage, fetchTranslation);
  const translations = mergedTranslations(post.translations, fetched.data);
  const title = shownTitle(post, translations, readerLanguage);
  const translated = needsTranslation(post, readerLanguage);

  const badge = badgeFor(post, isStaff);
  const author = post.author?.full_name || tr("Teacher");

  return (
    <Card padding="lg" style={{ gap: 12, ...(post.kind === "urgent" ? { border: `2px solid ${theme.colors.danger}` } : {}) }} data-post-id={post.id}>
      <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
        <Avatar name={author} size={44} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <Text variant="bodyStrong" as="div" numberOfLines={1}>
            {author}
          </Text>
          <Text variant="small" color="textMuted" as="div" numberOfLines={1}>
            {`${post.classes?.name ?? ""} · ${shortTime(post.published_at)}`}
          </Text>
        </div>
        <Badge label={tr(badge.label)} tone={badge.tone} icon={kindIcon(badge.icon, theme)} />
      </div>
      {title ? (
        <Text variant="title" level={2} dir="auto" lang={translated && title !== post.title ? readerLanguage : undefined}>
          {title}
        </Text>
      ) : null}
      {post.body ? <TranslatedText text={post.body} sourceLanguage={post.source_language} translations={translations} readerLanguage={readerLanguage} /> : null}
      {photos.length > 0 ? <PhotoGrid photos={photos} /> : null}
      {post.require_ack ? <Acknowledgement post={post} isStaff={isStaff} viewerId={viewerId} /> : null}
      {reach && reach.families > 0 ? (
        <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
          <Eye size={16} color={theme.colors.textMuted} aria-hidden="true" />
          <Text variant="small" color="textMuted">
            {trn("Seen by {seen} of {count} family", "Seen by {seen} of {count} families", reach.families, { seen: reach.seen })}
          </Text>
        </div>
      ) : null}
      <Reactions post={post} isStaff={isStaff} viewerId={viewerId} />
    </Card>
  );
}

function PhotoGrid({ photos }: { photos: PostMediaRow[] }) {
  const { tr } = useI18n();
  const theme = useTheme();
  const { tiles, hidden } = photoGrid(photos);
  const links = useSignedUrls(
    POST_MEDIA_BUCKET,
    tiles.map((p) => p.storage_path),
    "card",
  );
  const [open, setOpen] = useState<number | null>(null);
  const single = tiles.length === 1;
  return (
    <>
      <div style={{ display: "grid", gridTemplateColumns: single ? "1fr" : "1fr 1fr", gap: 4, borderRadius: theme.radius.md, overflow: "hidden" }}>
        {tiles.map((p, i) => {
          const more = hidden > 0 && i === tiles.length - 1;
          return <PhotoTile key={p.storage_path} src={links.data?.[p.storage_path]} ratio={single ? "4 / 3" : "1 / 1"} more={more ? hidden : 0} label={more ? `${tr("Classroom photo")}, +${hidden}` : tr("Classroom photo")} onOpen={() => setOpen(i)} />;
        })}
      </div>
      {open !== null ? <PhotoViewer photos={photos} index={open} onIndex={setOpen} onClose={() => setOpen(null)} /> : null}
    </>
  );
}

function PhotoTile({ src, ratio, more, label, onOpen }: { src: string | undefined; ratio: string; more: number; label: string; onOpen: () => void }) {
  const theme = useTheme();
  const ix = useInteraction();
  const [loaded, setLoaded] = useState(false);
  return (
    <button
      type="button"
      aria-label={label}
      onClick={onOpen}
      {...ix.handlers}
      style={{ all: "unset", cursor: "pointer", position: "relative", aspectRatio: ratio, background: theme.colors.surfaceMuted, overflow: "hidden", ...focusRing(theme, ix.focusVisible, -3) }}
    >
      {src ? (
        <img src={src} alt="" onLoad={() => setLoaded(true)} style={{ width: "100%", height: "100%", objectFit: "cover", display: "block", opacity: loaded ? 1 : 0, transition: "opacity 150ms" }} />
      ) : null}
      {more > 0 ? (
        <span aria-hidden="true" style={{ position: "absolute", inset: 0, background: theme.colors.overlay, color: "#FFFFFF", display: "flex", alignItems: "center", justifyContent: "center", fontSize: 28, fontWeight: 700 }}>
          +{more}
        </span>
      ) : null}
    </button>
  );
}

function Acknowledgement({ post, isStaff, viewerId }: { post: FeedPost; isStaff: boolean; viewerId: string }) {
  const { tr, trn } = useI18n();
  const theme = useTheme();
  const acknowledge = useAcknowledgePost();
  if (isStaff) {
    const count = post.post_acknowledgements.length;
    return (
      <span style={{ display: "inline-flex", alignSelf: "flex-start", alignItems: "center", gap: 6, padding: "4px 12px", borderRadius: theme.radius.pill, background: theme.colors.surfaceMuted }}>
        <Check size={14} color={theme.colors.success} aria-hidden="true" />
        <Text variant="small">{trn("{count} family has acknowledged", "{count} families have acknowledged", count)}</Text>
      </span>
    );
  }
  if (acknowledgedBy(post, viewerId)) return <Badge tone="success" label={tr("You acknowledged this")} icon={<Check size={12} color={theme.colors.success} aria-hidden="true" />} />;
  return (
    <div style={{ alignSelf: "flex-start" }}>
      <Button variant="secondary" size="sm" label={tr("I’ve read this")} icon={<Check size={16} color={theme.colors.onPrimarySoft} aria-hidden="true" />} loading={acknowledge.isPending} onPress={() => acknowledge.mutate(post.id)} />
    </div>
  );
}

function Reactions({ post, isStaff, viewerId }: { post: FeedPost; isStaff: boolean; viewerId: string }) {
  const toggles = reactionToggles(post.post_reactions, viewerId, isStaff);
  const toggle = useToggleReaction();
  if (toggles.length === 0) return null;
  return (
    <div style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>
      {toggles.map((t) => (
        <ReactionButton key={t.emoji} toggle={t} busy={toggle.isPending} onPress={() => toggle.mutate({ postId: post.id, emoji: t.emoji, active: t.mine })} />
      ))}
    </div>
  );
}

function ReactionButton({ toggle: t, busy, onPress }: { toggle: ReactionToggle; busy: boolean; onPress: () => void }) {
  const { tr } = useI18n();
  const theme = useTheme();
  const ix = useInteraction();
  return (
    <button
      type="button"
      aria-pressed={t.mine}
      aria-label={reactionLabel(t, tr)}
      onClick={() => !busy && onPress()}
      {...ix.handlers}
      style={{
        all: "unset",
        cursor: "pointer",
        minHeight: 36,
        minWidth: 44,
        boxSizing: "border-box",
        padding: "0 10px",
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        gap: 4,
        borderRadius: theme.radius.pill,
        border: `1px solid ${t.mine ? theme.colors.primary : theme.colors.borderInput}`,
        background: t.mine ? theme.colors.primarySoft : ix.hovered ? theme.colors.surfaceMuted : "transparent",
        ...focusRing(theme, ix.focusVisible),
      }}
    >
      <span aria-hidden="true" style={{ fontSize: 18, lineHeight: "20px" }}>
        {t.emoji}
      </span>
      {t.count > 0 ? (
        <span aria-hidden="true" style={{ fontSize: 14, fontWeight: 600, color: theme.colors[t.mine ? "onPrimarySoft" : "textMuted"] }}>
          {t.count}
        </span>
      ) : null}
    </button>
  );
}
