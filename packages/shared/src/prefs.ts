/**
 * Device preferences: strings under "velmora." keys. Reading or writing never
 * fails — a broken or missing store reads as null and swallows writes, so a
 * locked-down browser still gets a working page.
 */
export interface PrefStorage {
  getItem(key: string): string | null | Promise<string | null>;
  setItem(key: string, value: string): void | Promise<void>;
}

let remembered: PrefStorage | null = null;

/** The client creator hands over the storage object it was given (if any). */
export function rememberPrefStorage(storage: PrefStorage | null | undefined): void {
  remembered = storage ?? null;
}

function currentStorage(): PrefStorage | null {
  if (remembered) return remembered;
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null; // access to localStorage itself can throw (blocked storage)
  }
}

export async function getPref(key: string): Promise<string | null> {
  try {
    const storage = currentStorage();
    if (!storage) return null;
    const value = await storage.getItem(key);
    return typeof value === "string" ? value : null;
  } catch {
    return null;
  }
}

export async function setPref(key: string, value: string): Promise<void> {
  try {
    await currentStorage()?.setItem(key, value);
  } catch {
    // quota or privacy mode: the preference is a convenience, never the record
  }
}

/** Synchronous read for values needed before the first frame (appearance). */
export function getPrefSync(key: string): string | null {
  try {
    const value = currentStorage()?.getItem(key);
    return typeof value === "string" ? value : null;
  } catch {
    return null;
  }
}

export const PREF_KEYS = {
  activeOrg: (userId: string) => `velmora.active-org.${userId}`,
  pendingJoin: "velmora.pending-join",
  language: "velmora.language",
  appearance: "velmora.appearance",
  twoStepReminder: (userId: string) => `velmora.two-step-reminder.${userId}`,
} as const;
