/** A family's answer about photos and media of their child. */
export type MediaConsent = "granted" | "denied" | "unknown";

/** A student tagged in a post, as the consent rule sees them. */
export interface MediaConsentSubject {
  id: string;
  displayName: string;
  mediaConsent: MediaConsent;
}

/** "class": every family of the class sees the post; "tagged": only the tagged students' families. */
export type PostAudience = "class" | "tagged";

export type MediaConsentVerdict = { ok: true; blocked: MediaConsentSubject[]; warnings: string[] } | { ok: false; reason: "shared_photos" | "no_consent" | "untagged"; blocked: MediaConsentSubject[]; warnings: string[] };

/**
 * Whether photos of a post may go out. Only "granted" lets a child be seen by other families;
 * a photo sent privately to one tagged child's own family needs no consent.
 */
export function checkMediaConsent(subjects: readonly MediaConsentSubject[], audience: PostAudience, hasMedia: boolean, noStudentsPictured = false): MediaConsentVerdict {
  if (!hasMedia) return { ok: true, blocked: [], warnings: [] };
  const blocked = subjects.filter((s) => s.mediaConsent !== "granted");
  if (audience === "tagged") {
    // every tagged family sees the same photos, so one child without consent would be seen by the others
    if (subjects.length > 1 && blocked.length > 0) return { ok: false, reason: "shared_photos", blocked, warnings: [] };
    return { ok: true, blocked: [], warnings: [] };
  }
  if (subjects.length === 0 && !noStudentsPictured) return { ok: false, reason: "untagged", blocked: [], warnings: [] };
  if (blocked.length > 0) return { ok: false, reason: "no_consent", blocked, warnings: [] };
  return { ok: true, blocked: [], warnings: [] };
}
