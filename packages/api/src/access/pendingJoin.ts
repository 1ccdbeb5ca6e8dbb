import { getPref, PREF_KEYS, setPref } from "@velmora/shared";

/** Keeps a join code typed or received before anyone signed in on this device. */
export function savePendingJoinCode(code: string): Promise<void> {
  return setPref(PREF_KEYS.pendingJoin, code);
}

/** The stored join code, cleared as it is taken, so it is used at most once. */
export async function takePendingJoinCode(): Promise<string | null> {
  const code = await getPref(PREF_KEYS.pendingJoin);
  if (!code) return null;
  await setPref(PREF_KEYS.pendingJoin, "");
  return code;
}
