/** A staff member's school hours as the profile keeps them. */
export interface QuietHours {
  enabled: boolean;
  /** "HH:MM", 24-hour clock, device time of `timeZone`. */
  start: string;
  end: string;
  timeZone: string;
  /** Weekdays quiet all day, 0 = Sunday. */
  quietDays: number[];
  autoReply: string;
}

/** One entry of the organization's activity log, with the actor's name when it can be read. */
export interface ActivityEntry {
  id: string;
  org_id: string;
  actor_id: string | null;
  action: string;
  entity_type: string;
  metadata: { changed?: unknown; [field: string]: unknown } | null;
  created_at: string;
  actorName: string | null;
  [column: string]: unknown;
}
