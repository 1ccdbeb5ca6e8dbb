import { REACTION_EMOJI, type FeedPost, type PostKind, type PostMediaRow, type PostTranslations, type ScheduledPost } from "@velmora/api";
import { k, type MediaConsentVerdict, type PostAudience, type Values } from "@velmora/shared";

type Tr = (text: string, values?: Values) => string;
type Trn = (singular: string, plural: string, count: number, values?: Values) => string;

export type BadgeTone = "neutral" | "primary" | "danger" | "warning" | "success";
export type KindIcon = "megaphone" | "warning" | "star" | null;

export interface KindLook {
  label: string;
  tone: BadgeTone;
  icon: KindIcon;
}

const KINDS: Record<PostKind, KindLook> = {
  update: { label: k("Class update"), tone: "neutral", icon: null },
  announcement: { label: k("Announcement"), tone: "primary", icon: "megaphone" },
  urgent: { label: k("Urgent"), tone: "danger", icon: "warning" },
  daily_report: { label: k("Daily report"), tone: "warning", icon: null },
  praise: { label: k("Positive note"), tone: "success", icon: "star" },
};

/** How a kind looks on a card; a kind this page does not know yet reads as an everyday update. */
export function kindLook(kind: string): KindLook {
  return Object.hasOwn(KINDS, kind) ? KINDS[kind as PostKind] : KINDS.update;
}

/**
 * The card's badge. A family reading a post sent only to some families is told it is meant
 * for them, except a positive note, which is always about their own child anyway.
 */
export function badgeFor(post: Pick<FeedPost, "kind" | "audience">, isStaff: boolean): KindLook {
  const look = kindLook(post.kind);
  if (post.audience === "tagged" && !isStaff && post.kind !== "praise") return { label: k("Just for you"), tone: "primary", icon: look.icon };
  return look;
}

/** The kinds a post can be written as here, in the order offered; positive notes have their own screen. */
export const COMPOSER_KINDS: readonly { value: Exclude<PostKind, "praise">; label: string }[] = [
  { value: "update", label: k("Update") },
  { value: "announcement", label: k("Announcement") },
  { value: "daily_report", label: k("Daily report") },
  { value: "urgent", label: k("Urgent") },
];

// ---- translation

type Translatable = Pick<FeedPost, "title" | "body" | "source_language" | "translations">;

export function needsTranslation(post: Translatable, readerLanguage: string): boolean {
  return post.source_language !== readerLanguage && !!(post.title || post.body);
}

/** Ask the server only when nothing stored already covers the reader's language. */
export function wantsFetchedTranslation(post: Translatable, readerLanguage: string): boolean {
  if (!needsTranslation(post, readerLanguage)) return false;
  const stored = post.translations ?? {};
  return !(readerLanguage in stored) && !(`title:${readerLanguage}` in stored);
}

/** The stored translations with the fetched ones over them. */
export function mergedTranslations(stored: PostTranslations | null | undefined, fetched: PostTranslations | null | undefined): PostTranslations {
  return { ...(stored ?? {}), ...(fetched ?? {}) };
}

export function shownTitle(post: Translatable, translations: PostTranslations, readerLanguage: string): string | null {
  if (!post.title) return null;
  if (!needsTranslation(post, readerLanguage)) return post.title;
  return translations[`title:${readerLanguage}`] || post.title;
}

// ---- photos and reactions

export function orderedMedia(media: readonly PostMediaRow[]): PostMediaRow[] {
  return [...media].sort((a, b) => a.position - b.position);
}

export const GRID_TILES = 4;

/** The tiles a card shows and how many photos the last tile stands for beyond them. */
export function photoGrid<T>(photos: readonly T[]): { tiles: T[]; hidden: number } {
  return { tiles: photos.slice(0, GRID_TILES), hidden: Math.max(0, photos.length - GRID_TILES) };
}

export interface ReactionToggle {
  emoji: string;
  count: number;
  mine: boolean;
}

/** Families see all five to choose from; staff see only what families used. */
export function reactionToggles(reactions: readonly { user_id: string; emoji: string }[], viewerId: string, isStaff: boolean): ReactionToggle[] {
  return REACTION_EMOJI.map((emoji) => {
    const rows = reactions.filter((r) => r.emoji === emoji);
    return { emoji, count: rows.length, mine: rows.some((r) => r.user_id === viewerId) };
  }).filter((t) => !isStaff || t.count > 0);
}

export function reactionLabel(t: ReactionToggle, tr: Tr): string {
  const label = tr("React {emoji}", { emoji: t.emoji });
  return t.count > 0 ? `${label}, ${t.count}` : label;
}

export function acknowledgedBy(post: Pick<FeedPost, "post_acknowledgements">, viewerId: string): boolean {
  return post.post_acknowledgements.some((a) => a.user_id === viewerId);
}

// ---- the feed list

export interface ClassChoice {
  id: string;
  name: string;
}

/** The classes of the feed in order of first appearance; chips are offered only for two or more. */
export function feedClasses(posts: readonly Pick<FeedPost, "class_id" | "classes">[]): ClassChoice[] {
  const seen = new Map<string, string>();
  for (const p of posts) if (!seen.has(p.class_id)) seen.set(p.class_id, p.classes?.name ?? "");
  return [...seen].map(([id, name]) => ({ id, name }));
}

export function filterByClass<T extends Pick<FeedPost, "class_id">>(posts: readonly T[], classId: string | null): T[] {
  return classId ? posts.filter((p) => p.class_id === classId) : [...posts];
}

// ---- the composer

export const MIN_SCHEDULE_LEAD_MS = 120_000;

export function tagFieldLabel(audience: PostAudience, hasPhotos: boolean): string {
  if (audience === "tagged") return k("Tag students (required)");
  return hasPhotos ? k("Tag every student in the photos") : k("Tag students");
}

/** Offered only where it decides anything: photos going to the whole class with nobody tagged. */
export function offersNoStudentsSwitch(audience: PostAudience, hasPhotos: boolean, taggedCount: number): boolean {
  return audience === "class" && hasPhotos && taggedCount === 0;
}

export function sendLabel(o: { later: boolean; timeText: string; audience: PostAudience; taggedCount: number }, tr: Tr, trn: Trn): string {
  if (o.later) return tr("Schedule for {time}", { time: o.timeText });
  if (o.audience === "tagged") return trn("Send to {count} family", "Send to {count} families", o.taggedCount);
  return tr("Post to class");
}

export interface ConsentNotice {
  title: string;
  body: string;
  /** Offers to send only to the tagged families. */
  sendPrivately: boolean;
}

/** The banner that explains a refusal of the consent rule; an untagged photo only holds the button back. */
export function consentNotice(verdict: MediaConsentVerdict, tr: Tr): ConsentNotice | null {
  if (verdict.ok || verdict.reason === "untagged") return null;
  const names = verdict.blocked.map((s) => s.displayName).join(", ");
  const one = verdict.blocked.length === 1;
  if (verdict.reason === "no_consent") {
    return {
      title: tr("Can’t share these photos with the whole class"),
      body: one
        ? tr("{names} doesn’t have photo consent. Switch to “Only tagged students’ families” to send privately.", { names })
        : tr("{names} don’t have photo consent. Switch to “Only tagged students’ families” to send privately.", { names }),
      sendPrivately: true,
    };
  }
  return {
    title: tr("Every tagged family sees all of these photos"),
    body: one ? tr("{names} doesn’t have photo consent. Send a separate post to each family instead.", { names }) : tr("{names} don’t have photo consent. Send a separate post to each family instead.", { names }),
    sendPrivately: false,
  };
}

/** Why a send is refused before anything is uploaded, or null. */
export function composerError(o: { body: string; photoCount: number; later: boolean; sendAt: Date; now: Date }): string | null {
  if (o.body.trim() === "" && o.photoCount === 0) return k("Add a message or at least one photo.");
  if (o.later && o.sendAt.getTime() < o.now.getTime() + MIN_SCHEDULE_LEAD_MS) return k("Pick a time at least a few minutes from now.");
  return null;
}

/** The proposed time of a post sent later: tomorrow at 07:30, local time. */
export function defaultSendAt(now: Date): Date {
  const d = new Date(now);
  d.setDate(d.getDate() + 1);
  d.setHours(7, 30, 0, 0);
  return d;
}

// ---- the Scheduled card

export function scheduledTitle(p: Pick<ScheduledPost, "title" | "body">, tr: Tr): string {
  return p.title || p.body || tr("Photo update");
}

export function scheduledSubtitle(p: Pick<ScheduledPost, "classes" | "audience">, timeText: string, tr: Tr): string {
  const tagged = p.audience === "tagged" ? ` · ${tr("Selected families")}` : "";
  return `${timeText} · ${p.classes?.name ?? ""}${tagged}`;
}
