/**
 * Cache keys of conversations. The list, the messages, a protected message's text and an
 * on-demand translation each have their own first element, so each is refreshed by its own
 * prefix ("conversations" after every send, mark-read and start).
 */
export const conversationKeys = {
  all: () => ["conversations"] as const,
  list: (orgId: string | null | undefined) => [...conversationKeys.all(), orgId] as const,
  messages: (conversationId: string | null | undefined) => ["messages", conversationId] as const,
  sensitive: (messageId: string) => ["sensitive", messageId] as const,
  translation: (targetId: string, language: string) => ["translation", targetId, language] as const,
};
