/**
 * Cache keys of the IEP workspace. The draft list is the writer's own, whatever organization
 * is active, so it is keyed by user; one draft (with its sections) and the goal bank each
 * have their own first element, so a save can mark the open draft stale without touching
 * the list's key.
 */
export const iepKeys = {
  drafts: () => ["iep-drafts"] as const,
  draftList: (userId: string | null | undefined) => [...iepKeys.drafts(), userId] as const,
  draft: (draftId: string | null | undefined) => ["iep-draft", draftId] as const,
  goalBank: () => ["goal-bank"] as const,
  goalBankArea: (area: string) => [...iepKeys.goalBank(), area] as const,
};
