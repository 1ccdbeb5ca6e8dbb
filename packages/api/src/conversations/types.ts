export interface ConversationMember {
  user_id: string;
  last_read_at: string | null;
  profiles: { full_name: string | null } | null;
}

export interface MessageRow {
  id: string;
  conversation_id: string;
  sender_id: string | null;
  created_at: string;
  [column: string]: unknown;
}

export interface ConversationRow {
  id: string;
  org_id: string;
  title: string | null;
  last_message_at: string | null;
  conversation_members: ConversationMember[];
  students: { first_name: string; preferred_name: string | null } | null;
  [column: string]: unknown;
}

export interface Conversation extends ConversationRow {
  last: MessageRow | null;
  unread: boolean;
}
