import { describe, expect, it } from "vitest";
import { checkMediaConsent, type MediaConsent, type MediaConsentSubject } from "./mediaConsent";

const kid = (id: string, mediaConsent: MediaConsent): MediaConsentSubject => ({ id, displayName: id, mediaConsent });
const ana = kid("Ana", "granted");
const ben = kid("Ben", "denied");
const cy = kid("Cy", "unknown");

describe("checkMediaConsent", () => {
  it.each([
    ["no media, nobody tagged, class", [], "class", false, false, { ok: true }],
    ["no media, a child without consent among several tagged", [ana, ben], "tagged", false, false, { ok: true }],
    ["one tagged child without consent, privately to that family", [ben], "tagged", true, false, { ok: true }],
    ["one tagged child whose consent is unknown", [cy], "tagged", true, false, { ok: true }],
    ["two tagged, one unknown: the other family would see the photo", [ana, cy], "tagged", true, false, { ok: false, reason: "shared_photos", blocked: ["Cy"] }],
    ["two tagged, both granted", [ana, kid("Di", "granted")], "tagged", true, false, { ok: true }],
    ["class photo with nobody tagged", [], "class", true, false, { ok: false, reason: "untagged", blocked: [] }],
    ["class photo with nobody pictured", [], "class", true, true, { ok: true }],
    ["class photo, one tagged without consent", [ana, ben], "class", true, false, { ok: false, reason: "no_consent", blocked: ["Ben"] }],
    ["class photo, the declaration does not excuse a tagged child", [ben, cy], "class", true, true, { ok: false, reason: "no_consent", blocked: ["Ben", "Cy"] }],
    ["class photo, everyone tagged has consent", [ana], "class", true, false, { ok: true }],
  ] as const)("%s", (_case, subjects, audience, hasMedia, nobodyPictured, expected) => {
    const verdict = checkMediaConsent(subjects, audience, hasMedia, nobodyPictured);
    expect(verdict.warnings).toEqual([]);
    expect(verdict.ok).toBe(expected.ok);
    if (!expected.ok && !verdict.ok) {
      expect(verdict.reason).toBe(expected.reason);
      expect(verdict.blocked.map((s) => s.id)).toEqual(expected.blocked);
    }
  });
});
