import type { PostAudience } from "@velmora/shared";

export type PostKind = "update" | "announcement" | "daily_report" | "urgent" | "praise";

export const POST_KINDS: readonly PostKind[] = ["update", "announcement", "daily_report", "urgent", "praise"];

/** A language code → text map; the title's translation sits under "title:" + code. */
export type PostTranslations = Record<string, string>;

export interface PostMediaRow {
  id?: string;
  post_id?: string;
  storage_path: string;
  position: number;
  mime_type?: string | null;
  width?: number | null;
  height?: number | null;
  [column: string]: unknown;
}

/** A published post as the feed reads it, with its embedded rows. */
export interface FeedPost {
  id: string;
  org_id: string;
  class_id: string;
  author_id: string | null;
  kind: string;
  title: string | null;
  body: string;
  audience: PostAudience;
  published_at: string;
  deleted_at: string | null;
  require_ack: boolean;
  source_language: string | null;
  translations: PostTranslations | null;
  author: { full_name: string | null } | null;
  classes: { name: string | null } | null;
  post_media: PostMediaRow[];
  post_acknowledgements: { user_id: string }[];
  post_reactions: { user_id: string; emoji: string }[];
  [column: string]: unknown;
}

/** One of the author's posts that has not gone out yet. */
export interface ScheduledPost {
  id: string;
  kind: string;
  title: string | null;
  body: string;
  audience: PostAudience;
  published_at: string;
  class_id: string;
  classes: { name: string | null } | null;
}

/** How many of the families a post is meant for have seen it. */
export interface ReachRecord {
  post_id: string;
  families: number;
  seen: number;
}

/** A photo ready for upload: re-encoded JPEG bytes and their size in pixels. */
export interface PreparedPhoto {
  blob: Blob;
  /** A local address for showing the photo before it is sent. */
  uri: string;
  width: number;
  height: number;
}

/** One uploaded photo as create_post takes it. */
export interface MediaItem {
  path: string;
  mime: "image/jpeg";
  width: number;
  height: number;
}

export interface CreatePostInput {
  classId: string;
  kind: PostKind;
  body: string;
  title?: string | null;
  audience: PostAudience;
  taggedStudentIds: readonly string[];
  media: readonly MediaItem[];
  requireAck: boolean;
  noStudentsPictured?: boolean;
  publishAt?: Date | null;
}
