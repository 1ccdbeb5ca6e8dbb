import { useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { supabase } from "../core/client";
import { postKeys } from "./keys";

let opened = 0;

/**
 * While mounted, reads the feed and the scheduled posts again whenever a post of the
 * organization changes: a colleague's new post, a cancel, a scheduled one going out. Which
 * rows reach this reader is the service's row rules' decision. Each mount takes a channel of
 * its own name, so a screen left and opened at once never meets the old channel still leaving.
 */
export function useLiveFeed(orgId: string | null | undefined): void {
  const queryClient = useQueryClient();
  useEffect(() => {
    if (!orgId) return;
    const client = supabase();
    const channel = client
      .channel(`feed:${orgId}:${++opened}`)
      .on("postgres_changes", { event: "*", schema: "public", table: "posts", filter: `org_id=eq.${orgId}` }, () => {
        void queryClient.invalidateQueries({ queryKey: postKeys.feeds() });
        void queryClient.invalidateQueries({ queryKey: postKeys.scheduled() });
      })
      .subscribe();
    return () => {
      void client.removeChannel(channel).catch(() => undefined);
    };
  }, [orgId, queryClient]);
}
