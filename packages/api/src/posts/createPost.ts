import { useMutation, useQueryClient } from "@tanstack/react-query";
import { supabase } from "../core/client";
import { postKeys } from "./keys";
import { POST_MEDIA_BUCKET } from "./signedUrls";
import type { CreatePostInput, MediaItem, PreparedPhoto } from "./types";

/** Where a new photo of a class goes: a fresh name under the organization and the class. */
export function postMediaPath(orgId: string, classId: string, id: string = crypto.randomUUID()): string {
  return `${orgId}/${classId}/${id}.jpg`;
}

/** Stores one prepared photo and returns its path. An existing object is never replaced. */
export async function uploadPostImage(orgId: string, classId: string, photo: PreparedPhoto): Promise<string> {
  const path = postMediaPath(orgId, classId);
  const { error } = await supabase().storage.from(POST_MEDIA_BUCKET).upload(path, photo.blob, { contentType: "image/jpeg", upsert: false });
  if (error) throw error;
  return path;
}

export function mediaItem(path: string, photo: Pick<PreparedPhoto, "width" | "height">): MediaItem {
  return { path, mime: "image/jpeg", width: photo.width, height: photo.height };
}

/** The procedure's arguments: an absent title or time is left out, so the procedure's defaults apply. */
export function createPostArgs(input: CreatePostInput): Record<string, unknown> {
  const args: Record<string, unknown> = {
    p_class: input.classId,
    p_kind: input.kind,
    p_body: input.body,
    p_audience: input.audience,
    p_tagged: [...input.taggedStudentIds],
    p_media: [...input.media],
    p_require_ack: input.requireAck,
    p_no_students_pictured: input.noStudentsPictured ?? false,
  };
  if (input.title) args.p_title = input.title;
  if (input.publishAt) args.p_publish_at = input.publishAt.toISOString();
  return args;
}

/**
 * Creates the post, then asks the server to translate it and tell the families. That second
 * call is not waited for: the post exists whatever becomes of it.
 */
export async function createPost(input: CreatePostInput): Promise<string> {
  const client = supabase();
  const { data, error } = await client.rpc("create_post", createPostArgs(input));
  if (error) throw error;
  const postId = data as string;
  void client.functions.invoke("on-content", { body: { postId } }).catch(() => undefined);
  return postId;
}

export function useCreatePost() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: createPost,
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: postKeys.feeds() });
      void queryClient.invalidateQueries({ queryKey: postKeys.scheduled() });
      void queryClient.invalidateQueries({ queryKey: postKeys.familyReach() });
    },
  });
}
