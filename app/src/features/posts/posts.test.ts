import type { FeedPost } from "@velmora/api";
import { checkMediaConsent, fill, type MediaConsent, type Values } from "@velmora/shared";
import { describe, expect, it } from "vitest";
import {
  badgeFor,
  composerError,
  consentNotice,
  defaultSendAt,
  feedClasses,
  filterByClass,
  kindLook,
  mergedTranslations,
  offersNoStudentsSwitch,
  photoGrid,
  reactionLabel,
  reactionToggles,
  scheduledSubtitle,
  scheduledTitle,
  sendLabel,
  shownTitle,
  tagFieldLabel,
  wantsFetchedTranslation,
} from "./logic";

const tr = (text: string, values?: Values) => fill(text, values);
const trn = (one: string, other: string, count: number, values?: Values) => fill(count === 1 ? one : other, { count, ...values });

describe("the card's badge", () => {
  it.each([
    ["update", "class", false, "Class update", "neutral"],
    ["urgent", "class", true, "Urgent", "danger"],
    ["update", "tagged", false, "Just for you", "primary"],
    ["urgent", "tagged", false, "Just for you", "primary"],
    ["praise", "tagged", false, "Positive note", "success"],
    ["update", "tagged", true, "Class update", "neutral"],
    ["field_trip", "class", false, "Class update", "neutral"],
  ])("%s to %s (staff: %s) → %s", (kind, audience, staff, label, tone) => {
    expect(badgeFor({ kind, audience: audience as "class" | "tagged" }, staff)).toMatchObject({ label, tone });
  });

  it("keeps the kind's icon when it reads “Just for you”", () => {
    expect(badgeFor({ kind: "urgent", audience: "tagged" }, false).icon).toBe(kindLook("urgent").icon);
  });
});

describe("translation of a post", () => {
  const post = (over: Partial<FeedPost>) => ({ title: "Excursión", body: "Mañana", source_language: "es", translations: null, ...over });

  it.each([
    ["written in the reader's language", post({ source_language: "en" }), false],
    ["Spanish with a stored English body", post({ translations: { en: "Tomorrow" } }), false],
    ["Spanish with only a stored English title", post({ translations: { "title:en": "Trip" } }), false],
    ["Spanish with a French translation only", post({ translations: { fr: "Demain" } }), true],
    ["Spanish with neither title nor body", post({ title: null, body: "" }), false],
  ])("%s → fetch: %s", (_case, p, expected) => {
    expect(wantsFetchedTranslation(p, "en")).toBe(expected);
  });

  it("fetched entries win over stored ones, and the title shows translated only when it exists", () => {
    const merged = mergedTranslations({ en: "old", "title:en": "Old trip" }, { "title:en": "Trip" });
    expect(merged).toEqual({ en: "old", "title:en": "Trip" });
    expect(shownTitle(post({}), merged, "en")).toBe("Trip");
    expect(shownTitle(post({}), { en: "Tomorrow" }, "en")).toBe("Excursión");
    expect(shownTitle(post({ source_language: "en", title: "Trip" }), { "title:en": "x" }, "en")).toBe("Trip");
  });
});

describe("reactions", () => {
  const rows = [
    { user_id: "me", emoji: "🎉" },
    { user_id: "ana", emoji: "🎉" },
    { user_id: "ana", emoji: "❤️" },
  ];

  it("a family sees all five in order with its own marked; staff see only those used", () => {
    expect(reactionToggles(rows, "me", false)).toEqual([
      { emoji: "❤️", count: 1, mine: false },
      { emoji: "👍", count: 0, mine: false },
      { emoji: "🎉", count: 2, mine: true },
      { emoji: "😊", count: 0, mine: false },
      { emoji: "👏", count: 0, mine: false },
    ]);
    expect(reactionToggles(rows, "teacher", true).map((t) => t.emoji)).toEqual(["❤️", "🎉"]);
  });

  it("the label carries the count only when there is one", () => {
    expect(reactionLabel({ emoji: "🎉", count: 2, mine: true }, tr)).toBe("React 🎉, 2");
    expect(reactionLabel({ emoji: "👍", count: 0, mine: false }, tr)).toBe("React 👍");
  });
});

describe("the feed list", () => {
  it("five photos show four tiles, the last standing for one more", () => {
    expect(photoGrid([1, 2, 3, 4, 5])).toEqual({ tiles: [1, 2, 3, 4], hidden: 1 });
    expect(photoGrid([1])).toEqual({ tiles: [1], hidden: 0 });
  });

  it("lists classes in order of first appearance, a missing name as empty, and filters by one", () => {
    const posts = [
      { id: "1", class_id: "b", classes: { name: "Room 2" } },
      { id: "2", class_id: "a", classes: null },
      { id: "3", class_id: "b", classes: { name: "Room 2" } },
    ];
    expect(feedClasses(posts)).toEqual([
      { id: "b", name: "Room 2" },
      { id: "a", name: "" },
    ]);
    expect(feedClasses(posts.slice(0, 1))).toHaveLength(1);
    expect(filterByClass(posts, "b").map((p) => p.id)).toEqual(["1", "3"]);
    expect(filterByClass(posts, null)).toHaveLength(3);
  });
});

describe("the composer", () => {
  it.each([
    ["tagged", false, "Tag students (required)"],
    ["tagged", true, "Tag students (required)"],
    ["class", true, "Tag every student in the photos"],
    ["class", false, "Tag students"],
  ] as const)("tag field for %s (photos: %s) reads %s", (audience, photos, label) => {
    expect(tagFieldLabel(audience, photos)).toBe(label);
  });

  it.each([
    [{ later: true, timeText: "Tue 7:30 AM", audience: "tagged", taggedCount: 2 }, "Schedule for Tue 7:30 AM"],
    [{ later: false, timeText: "", audience: "tagged", taggedCount: 1 }, "Send to 1 family"],
    [{ later: false, timeText: "", audience: "tagged", taggedCount: 3 }, "Send to 3 families"],
    [{ later: false, timeText: "", audience: "class", taggedCount: 3 }, "Post to class"],
  ] as const)("send button %j → %s", (o, label) => {
    expect(sendLabel(o, tr, trn)).toBe(label);
  });

  it("offers “No student can be recognized” only for untagged photos to the whole class", () => {
    expect([offersNoStudentsSwitch("class", true, 0), offersNoStudentsSwitch("class", true, 1), offersNoStudentsSwitch("tagged", true, 0), offersNoStudentsSwitch("class", false, 0)]).toEqual([true, false, false, false]);
  });

  const kid = (name: string, consent: MediaConsent) => ({ id: name, displayName: name, mediaConsent: consent });
  it.each([
    ["two tagged, one without consent, sent privately", [kid("Ava", "granted"), kid("Ben", "denied")], "tagged", true, false, "Every tagged family sees all of these photos", "Ben doesn’t have photo consent. Send a separate post to each family instead.", false],
    ["the same to the whole class", [kid("Ava", "granted"), kid("Ben", "denied")], "class", true, false, "Can’t share these photos with the whole class", "Ben doesn’t have photo consent. Switch to “Only tagged students’ families” to send privately.", true],
    ["two without consent to the class", [kid("Ava", "unknown"), kid("Ben", "denied")], "class", true, false, "Can’t share these photos with the whole class", "Ava, Ben don’t have photo consent. Switch to “Only tagged students’ families” to send privately.", true],
    ["photos, nobody tagged", [], "class", true, false, null, null, false],
    ["photos, nobody tagged, nobody recognizable", [], "class", true, true, null, null, false],
    ["a message without photos, anyone tagged", [kid("Ben", "denied")], "class", false, false, null, null, false],
    ["one child without consent, privately", [kid("Ben", "denied")], "tagged", true, false, null, null, false],
  ] as const)("%s", (_case, subjects, audience, photos, nobody, title, body, privately) => {
    const notice = consentNotice(checkMediaConsent(subjects, audience, photos, nobody), tr);
    expect(notice).toEqual(title ? { title, body, sendPrivately: privately } : null);
  });

  const now = new Date("2026-12-15T08:00:00");
  it.each([
    ["an empty message without photos", { body: "  \n ", photoCount: 0, later: false, sendAt: now }, "Add a message or at least one photo."],
    ["photos without a message", { body: "", photoCount: 1, later: false, sendAt: now }, null],
    ["a time 90 seconds ahead", { body: "Hi", photoCount: 0, later: true, sendAt: new Date(now.getTime() + 90_000) }, "Pick a time at least a few minutes from now."],
    ["a time two minutes ahead", { body: "Hi", photoCount: 0, later: true, sendAt: new Date(now.getTime() + 120_000) }, null],
    ["a past time while sending now", { body: "Hi", photoCount: 0, later: false, sendAt: new Date(0) }, null],
  ])("%s → %s", (_case, o, expected) => {
    expect(composerError({ ...o, now })).toBe(expected);
  });

  it("proposes tomorrow at 07:30 local time, across a month's end", () => {
    const d = defaultSendAt(new Date(2026, 0, 31, 22, 15));
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes()]).toEqual([2026, 1, 1, 7, 30]);
  });
});

describe("the Scheduled card", () => {
  it.each([
    [{ title: "Trip", body: "Bring lunch" }, "Trip"],
    [{ title: null, body: "Bring lunch" }, "Bring lunch"],
    [{ title: "", body: "" }, "Photo update"],
  ])("%j is listed as %s", (p, title) => {
    expect(scheduledTitle(p, tr)).toBe(title);
  });

  it("names the class and marks a post for selected families", () => {
    expect(scheduledSubtitle({ classes: { name: "Room 4" }, audience: "tagged" }, "Tue 7:30", tr)).toBe("Tue 7:30 · Room 4 · Selected families");
    expect(scheduledSubtitle({ classes: null, audience: "class" }, "Tue 7:30", tr)).toBe("Tue 7:30 · ");
  });
});
