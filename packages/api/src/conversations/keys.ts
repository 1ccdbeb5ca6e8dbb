/** Cache keys of conversations: one list per organization, all under "conversations". */
export const conversationKeys = {
  all: () => ["conversations"] as const,
  list: (orgId: string | null | undefined) => [...conversationKeys.all(), orgId] as const,
};
