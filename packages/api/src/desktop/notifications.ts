import type { SupabaseClient } from "@supabase/supabase-js";
import { useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { supabase } from "../core/client";
import { desktopNotify, isDesktopApp } from "./bridge";

export interface MessageRow {
  sender_id?: string | null;
  is_auto_reply?: boolean | null;
  urgent?: boolean | null;
}

export interface PostRow {
  author_id?: string | null;
  kind?: string | null;
}

export interface DesktopNotice {
  title: string;
  body: string;
}

/** The page is in front when the document is visible and has focus. */
export function pageInFront(): boolean {
  return document.visibilityState === "visible" && document.hasFocus();
}

/** Whether a new message row deserves a notification (the sender's name is read later). */
export function wantsMessageNotice(row: MessageRow, userId: string, inFront: boolean): boolean {
  if (!row.sender_id || row.sender_id === userId) return false;
  if (row.is_auto_reply === true) return false;
  return !inFront;
}

/** The first word of a profile name; "someone" when the name could not be read at all. */
export function senderFirstName(fullName: string | null | undefined, readFailed: boolean): string {
  if (readFailed || fullName === null || fullName === undefined) return "someone";
  return fullName.split(" ")[0] ?? "";
}

export function messageNotice(row: MessageRow, firstName: string): DesktopNotice {
  // The message's own text never goes into a notification, protected or not.
  return {
    title: row.urgent === true ? "Urgent message" : "New message",
    body: `New message from ${firstName}`,
  };
}

export function postNotice(row: PostRow, userId: string, inFront: boolean): DesktopNotice | null {
  if (row.author_id === userId || inFront) return null;
  return {
    title: row.kind === "urgent" ? "Urgent update" : "Class update",
    body: "A new update was shared with you",
  };
}

async function readFirstName(client: SupabaseClient, senderId: string): Promise<string> {
  try {
    const { data, error } = await client.from("profiles").select("full_name").eq("id", senderId).single();
    const row = data as { full_name?: string | null } | null;
    return senderFirstName(row?.full_name, Boolean(error) || !row);
  } catch {
    return senderFirstName(null, true);
  }
}

/** The conversation lists (and with them the navigation's unread count), by their cache prefix. */
const CONVERSATION_LISTS = ["conversations"] as const;

/**
 * While mounted inside the host with both ids, raises desktop notifications for new
 * messages and class updates of the organization that arrive while the page is not in front.
 * A new message also refreshes the conversation lists, so the unread count follows it.
 */
export function useDesktopNotifications(userId: string | null | undefined, orgId: string | null | undefined): void {
  const queryClient = useQueryClient();
  useEffect(() => {
    if (!isDesktopApp() || !userId || !orgId) return;
    const client = supabase();
    const filter = `org_id=eq.${orgId}`;
    const channel = client
      .channel(`desktop-notify:${orgId}`)
      .on("postgres_changes", { event: "INSERT", schema: "public", table: "messages", filter }, (payload) => {
        const row = payload.new as MessageRow;
        void queryClient.invalidateQueries({ queryKey: CONVERSATION_LISTS });
        if (!wantsMessageNotice(row, userId, pageInFront())) return;
        void readFirstName(client, row.sender_id as string).then((name) => {
          const notice = messageNotice(row, name);
          desktopNotify(notice.title, notice.body);
        });
      })
      .on("postgres_changes", { event: "INSERT", schema: "public", table: "posts", filter }, (payload) => {
        const notice = postNotice(payload.new as PostRow, userId, pageInFront());
        if (notice) desktopNotify(notice.title, notice.body);
      })
      .subscribe();
    return () => {
      void client.removeChannel(channel);
    };
  }, [userId, orgId, queryClient]);
}
