export interface ConversationMember {
  user_id: string;
  last_read_at: string | null;
  profiles: { full_name: string | null } | null;
}

/** "normal", or one of the two protected kinds whose text is fetched only on request. */
export type Sensitivity = "normal" | "iep" | "medical";

export const SENSITIVITIES: readonly Sensitivity[] = ["normal", "iep", "medical"];

/** A language code → text map of a message's translations. */
export type Translations = Record<string, string>;

export interface MessageRow {
  id: string;
  conversation_id: string;
  org_id: string;
  sender_id: string | null;
  /** Empty for a protected message: its text is kept apart. */
  body: string;
  sensitivity: Sensitivity;
  urgent: boolean;
  source_language: string | null;
  translations: Translations | null;
  created_at: string;
  edited_at: string | null;
  deleted_at: string | null;
  is_auto_reply: boolean;
}

export interface ConversationRow {
  id: string;
  org_id: string;
  title: string | null;
  kind: string;
  student_id: string | null;
  last_message_at: string | null;
  last_message_id: string | null;
  conversation_members: ConversationMember[];
  students: { first_name: string; preferred_name: string | null } | null;
  /** The newest message other than an automatic reply, embedded through last_message_id. */
  last: MessageRow | null;
}

export interface Conversation extends ConversationRow {
  unread: boolean;
}

/** The text of a protected message, as get_sensitive_message answers it. */
export interface SensitiveContent {
  body: string;
  translations: Translations | null;
}
