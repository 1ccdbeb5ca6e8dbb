import type { MessageRow, Student, TeamMember } from "@velmora/api";
import { describe, expect, it } from "vitest";
import { candidatesFor, conversationSubtitle, initialSelection, isSendKey, namedMessageIds, nextSensitivity, previewText, seenMessageId, sendableText, studentChipLabel, wantsTranslation } from "./logic";

const tr = (text: string, values?: Record<string, string | number>) => text.replace(/\{(\w+)\}/g, (whole, name: string) => (values && name in values ? String(values[name]) : whole));

let clock = 0;
const msg = (over: Partial<MessageRow> = {}): MessageRow => ({
  id: `m${++clock}`,
  conversation_id: "c1",
  org_id: "o1",
  sender_id: "them",
  body: "Hello",
  sensitivity: "normal",
  urgent: false,
  source_language: "en",
  translations: null,
  created_at: `2026-03-02T10:00:${String(clock % 60).padStart(2, "0")}.000Z`,
  edited_at: null,
  deleted_at: null,
  is_auto_reply: false,
  ...over,
});

describe("the list's preview", () => {
  it.each([
    ["no message", null, "en", "No messages yet"],
    ["an IEP message, never its text", msg({ sensitivity: "iep", body: "" }), "en", "IEP message"],
    ["a medical message of the reader's own", msg({ sensitivity: "medical", body: "", sender_id: "me" }), "en", "Medical message"],
    ["the reader's own message", msg({ sender_id: "me" }), "en", "You: Hello"],
    ["an automatic reply in the reader's name", msg({ sender_id: "me", is_auto_reply: true, body: "Away" }), "en", "Away"],
    ["a translation into the reader's language", msg({ source_language: "es", body: "Hola", translations: { en: "Hi" } }), "en", "Hi"],
    ["no translation for the reader: as written", msg({ source_language: "es", body: "Hola", translations: { fr: "Salut" } }), "en", "Hola"],
    ["written in the reader's language, a stored translation ignored", msg({ source_language: "es", body: "Hola", translations: { es: "Hola!" } }), "es", "Hola"],
  ])("%s", (_case, last, lang, expected) => {
    expect(previewText(last, "me", lang, tr)).toBe(expected);
  });

  it("names the student, or a staff conversation, before the preview", () => {
    const last = msg({ body: "Hi" });
    expect(conversationSubtitle({ students: { first_name: "Samuel", preferred_name: "Sam" }, kind: "family", last }, "me", "en", tr)).toBe("About Sam · Hi");
    expect(conversationSubtitle({ students: null, kind: "staff", last: null }, "me", "en", tr)).toBe("Staff · No messages yet");
    expect(conversationSubtitle({ students: null, kind: "family", last }, "me", "en", tr)).toBe("Hi");
  });
});

describe("the conversation view", () => {
  const members = (theirs: string | null) => [
    { user_id: "me", last_read_at: null, profiles: null },
    { user_id: "them", last_read_at: theirs, profiles: null },
  ];

  it("marks only the reader's newest message Seen, once someone else has read up to it", () => {
    const a = msg({ sender_id: "me" });
    const b = msg({ sender_id: "me" });
    const c = msg({ sender_id: "them" });
    const list = [a, b, c];
    expect(seenMessageId(list, members(null), "me")).toBeNull();
    expect(seenMessageId(list, members(a.created_at), "me")).toBeNull();
    expect(seenMessageId(list, members(b.created_at), "me")).toBe(b.id);
    expect(seenMessageId(list, members(c.created_at), "me")).toBe(b.id);
    // the reader's own read time says nothing
    expect(seenMessageId(list, [{ user_id: "me", last_read_at: c.created_at, profiles: null }], "me")).toBeNull();
  });

  it("an automatic reply in the reader's name never carries Seen in place of what they wrote", () => {
    const written = msg({ sender_id: "me" });
    const family = msg({ sender_id: "them" });
    const auto = msg({ sender_id: "me", is_auto_reply: true });
    expect(seenMessageId([written, family, auto], members(auto.created_at), "me")).toBe(written.id);
    expect(seenMessageId([family, auto], members(auto.created_at), "me")).toBeNull();
  });

  it("names the sender above the first of each run of someone else's messages", () => {
    const list = [msg({ sender_id: "them" }), msg({ sender_id: "them" }), msg({ sender_id: "me" }), msg({ sender_id: "them" }), msg({ sender_id: "other" }), msg({ sender_id: null })];
    expect([...namedMessageIds(list, "me")]).toEqual([list[0]!.id, list[3]!.id, list[4]!.id, list[5]!.id]);
  });

  it("protection steps normal → IEP → medical → normal", () => {
    expect([nextSensitivity("normal"), nextSensitivity("iep"), nextSensitivity("medical")]).toEqual(["iep", "medical", "normal"]);
  });

  it.each([
    ["someone else's message in another language", {}, true],
    ["the reader's own", { sender_id: "me" }, false],
    ["written in the reader's language", { source_language: "es" }, false],
    ["already translated for the reader", { translations: { es: "Hola" } }, false],
    ["protected", { sensitivity: "iep" as const, body: "" }, false],
    ["removed", { deleted_at: "2026-03-03T00:00:00Z" }, false],
    ["empty", { body: "  " }, false],
  ])("asks for a translation into Spanish of %s: %s", (_case, over, expected) => {
    expect(wantsTranslation(msg(over), "me", "es")).toBe(expected);
  });

  it.each([
    [{ key: "Enter", shiftKey: false }, true],
    [{ key: "Enter", shiftKey: true }, false],
    [{ key: "Enter", shiftKey: false, isComposing: true }, false],
    [{ key: "Enter", shiftKey: false, keyCode: 229 }, false],
    [{ key: "a", shiftKey: false }, false],
  ])("key %o sends: %s", (event, expected) => {
    expect(isSendKey(event)).toBe(expected);
  });

  it("sends the trimmed text, and nothing when there is none or a send is running", () => {
    expect(sendableText("  Hi there \n", false)).toBe("Hi there");
    expect(sendableText("   \n ", false)).toBeNull();
    expect(sendableText("Hi", true)).toBeNull();
  });
});

describe("starting a conversation", () => {
  const student: Pick<Student, "student_guardians"> = {
    student_guardians: [
      { user_id: "mom", relationship: "mother", access_restricted: false, profiles: { full_name: "Ana Ruiz" } },
      { user_id: "dad", relationship: "father", access_restricted: true, profiles: { full_name: "Luis Ruiz" } },
      { user_id: "gran", relationship: "", access_restricted: false, profiles: null },
    ],
  };
  const team: TeamMember[] = [
    { user_id: "cm", scope: "full", profiles: { full_name: "Dana W" } },
    { user_id: "slp", scope: "services", profiles: { full_name: "Sam P" } },
    { user_id: "me", scope: "accommodations", profiles: { full_name: "Me" } },
    { user_id: "x", scope: "odd" as never, profiles: null },
  ];

  it("offers the unrestricted family, then the team, never the user", () => {
    expect(candidatesFor(student, team, "me", false).map((c) => [c.id, c.name, c.role, c.kind])).toEqual([
      ["mom", "Ana Ruiz", "Mother", "guardian"],
      ["gran", "Family member", "", "guardian"],
      ["cm", "Dana W", "Case manager", "staff"],
      ["slp", "Sam P", "Service provider", "staff"],
      ["x", "Staff", "Staff", "staff"],
    ]);
    // a family member does not see their own link
    expect(candidatesFor(student, team, "mom", true).map((c) => c.id)).toEqual(["gran", "cm", "slp", "me", "x"]);
  });

  it("preselects the family for staff and the case managers for a family", () => {
    expect(initialSelection(candidatesFor(student, team, "me", false), true)).toEqual(["mom", "gran"]);
    expect(initialSelection(candidatesFor(student, team, "mom", true), false)).toEqual(["cm"]);
  });

  it("labels a student's chip with the name they go by and an initial", () => {
    expect(studentChipLabel({ first_name: "Samuel", preferred_name: "Sam", last_name: "lee" })).toBe("Sam l.");
    expect(studentChipLabel({ first_name: "Maya", last_name: "" })).toBe("Maya");
  });
});
