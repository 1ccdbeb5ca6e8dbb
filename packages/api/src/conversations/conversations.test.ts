import type { SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initSupabase } from "../core/client";
import { CONVERSATION_SELECT, fetchConversations, isUnread } from "./conversationList";
import { watchConversation } from "./liveFeed";
import { markRead } from "./markRead";
import { fetchMessages } from "./messages";
import { fetchOnDemandTranslation } from "./onDemandTranslation";
import { sendMessage } from "./sendMessage";
import { fetchSensitiveMessage } from "./sensitiveMessage";
import { startConversation } from "./startConversation";

// What the client sends, recorded at the network boundary; each test sets the answers.
interface Sent {
  url: URL;
  method: string;
  body: unknown;
}
const sent: Sent[] = [];
type Answer = { status: number; body: unknown } | Error;
let answers: Answer[] = [];
let fallback: Answer = { status: 200, body: [] };

beforeAll(() => {
  vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
    sent.push({ url: new URL(String(input)), method: init?.method ?? "GET", body: init?.body ? JSON.parse(String(init.body)) : null });
    const answer = answers.shift() ?? fallback;
    if (answer instanceof Error) throw answer;
    return new Response(answer.body === null ? null : JSON.stringify(answer.body), { status: answer.status, headers: { "content-type": "application/json" } });
  });
  initSupabase({ url: "http://127.0.0.1:9", publishableKey: "k".repeat(46) });
});
afterAll(() => vi.unstubAllGlobals());
beforeEach(() => {
  sent.length = 0;
  answers = [];
  fallback = { status: 200, body: [] };
});

const message = (over: Record<string, unknown> = {}) => ({ id: "m1", conversation_id: "c1", sender_id: "them", created_at: "2026-03-02T10:00:00.000Z", is_auto_reply: false, ...over });
const member = (user_id: string, last_read_at: string | null) => ({ user_id, last_read_at, profiles: null });

describe("unread", () => {
  it.each([
    ["no message at all", null, null, false],
    ["someone else's message, never read", message(), null, true],
    ["someone else's message, read before it", message(), "2026-03-02T09:59:59.000Z", true],
    ["someone else's message, read at it", message(), "2026-03-02T10:00:00.000Z", false],
    ["the reader's own message", message({ sender_id: "me" }), null, false],
    ["an automatic reply in the reader's name, read before it", message({ sender_id: "me", is_auto_reply: true }), "2026-03-02T09:00:00.000Z", true],
  ])("%s → %s", (_case, last, readAt, expected) => {
    expect(isUnread(last as never, [member("me", readAt), member("them", null)], "me")).toBe(expected);
  });
});

describe("the conversation list", () => {
  it("reads each conversation's own newest message in the same request, and nothing else", async () => {
    fallback = {
      status: 200,
      body: [
        { id: "c1", conversation_members: [member("me", null)], students: null, last: message() },
        { id: "c2", conversation_members: [member("me", null)], students: null, last: null },
      ],
    };
    const list = await fetchConversations("o1", "me");
    expect(sent).toHaveLength(1);
    expect(sent[0]!.url.pathname).toBe("/rest/v1/conversations");
    expect(sent[0]!.url.searchParams.get("select")).toBe(CONVERSATION_SELECT.replaceAll(" ", ""));
    expect(sent[0]!.url.searchParams.get("order")).toBe("last_message_at.desc.nullslast");
    expect(list.map((c) => [c.id, c.last?.id ?? null, c.unread])).toEqual([
      ["c1", "m1", true],
      ["c2", null, false],
    ]);
  });

  it("a failed read is an error of the query", async () => {
    fallback = { status: 400, body: { message: "bad", code: "PGRST100" } };
    await expect(fetchConversations("o1", "me")).rejects.toMatchObject({ message: "bad" });
  });
});

describe("the messages of a conversation", () => {
  it("reads the newest 300 and answers them oldest first", async () => {
    fallback = { status: 200, body: [message({ id: "m3" }), message({ id: "m2" }), message({ id: "m1" })] };
    const list = await fetchMessages("c1");
    const params = sent[0]!.url.searchParams;
    expect([params.get("conversation_id"), params.get("order"), params.get("limit")]).toEqual(["eq.c1", "created_at.desc", "300"]);
    expect(list.map((m) => m.id)).toEqual(["m1", "m2", "m3"]);
  });
});

describe("sending", () => {
  it("sends, then hands the new id to on-content without waiting for it; its failure changes nothing", async () => {
    answers = [{ status: 200, body: message({ id: "new" }) }, new Error("Failed to fetch")];
    const row = await sendMessage("c1", { body: "Hello", sensitivity: "iep" });
    expect(row.id).toBe("new");
    expect(sent[0]!.url.pathname).toBe("/rest/v1/rpc/send_message");
    expect(sent[0]!.body).toEqual({ p_conversation: "c1", p_body: "Hello", p_sensitivity: "iep", p_urgent: false });
    await vi.waitFor(() => expect(sent).toHaveLength(2));
    expect(sent[1]!.url.pathname).toBe("/functions/v1/on-content");
    expect(sent[1]!.body).toEqual({ messageId: "new" });
  });

  it("a refusal is thrown with the database's words and nothing follows it", async () => {
    answers = [{ status: 400, body: { message: "Write a message first.", code: "P0001" } }];
    await expect(sendMessage("c1", { body: " ", sensitivity: "normal" })).rejects.toMatchObject({ message: "Write a message first." });
    await new Promise((r) => setTimeout(r, 10));
    expect(sent).toHaveLength(1);
  });
});

describe("the other calls", () => {
  it("starting a conversation sends no title when none is given and answers the new id", async () => {
    answers = [{ status: 200, body: "c9" }];
    expect(await startConversation({ orgId: "o1", memberIds: ["u2"], studentId: "s1" })).toBe("c9");
    expect(sent[0]!.body).toEqual({ p_org: "o1", p_member_ids: ["u2"], p_student: "s1" });
  });

  it("a protected message's text is the first row answered, or nothing", async () => {
    answers = [{ status: 200, body: [{ body: "Goal met", translations: null }] }, { status: 200, body: [] }];
    expect(await fetchSensitiveMessage("m1")).toEqual({ body: "Goal met", translations: null });
    expect(await fetchSensitiveMessage("m1")).toBeNull();
    expect(sent[0]!.body).toEqual({ p_message: "m1" });
  });

  it("marking read never fails, even when the server does", async () => {
    answers = [new Error("Failed to fetch")];
    await expect(markRead("c1")).resolves.toBeUndefined();
    await markRead(null);
    expect(sent).toHaveLength(1);
  });

  it.each([
    ["a translation", { status: 200, body: { translations: { es: "Hola", fr: 3 } } }, { es: "Hola" }],
    ["a reply without translations", { status: 200, body: {} }, {}],
    ["a missing server function", { status: 404, body: { message: "no such function" } }, {}],
    ["no connection", new Error("Failed to fetch"), {}],
  ])("on-demand translation with %s gives %j", async (_case, answer, expected) => {
    answers = [answer as Answer];
    expect(await fetchOnDemandTranslation({ messageId: "m1" }, "es")).toEqual(expected);
    expect(sent[0]!.body).toEqual({ messageId: "m1", translate: true, language: "es" });
  });
});

describe("the live feed of an open conversation", () => {
  // A client that, like the real one, hands back a leaving channel of the same name, which
  // refuses new listeners.
  function fakeClient() {
    const channels: { topic: string; handlers: (() => void)[]; state: "joined" | "leaving"; leave?: () => void }[] = [];
    const client = {
      channel(topic: string) {
        const existing = channels.find((c) => c.topic === topic);
        const ch = existing ?? { topic, handlers: [], state: "joined" as const };
        if (!existing) channels.push(ch);
        const api = {
          on(_kind: string, _filter: unknown, handler: () => void) {
            if (ch.state !== "joined" || existing) throw new Error("cannot add callbacks after subscribe()");
            ch.handlers.push(handler);
            return api;
          },
          subscribe: () => ch,
        };
        return api;
      },
      removeChannel(ch: (typeof channels)[number]) {
        ch.state = "leaving";
        return new Promise((done) => {
          ch.leave = () => {
            channels.splice(channels.indexOf(ch), 1);
            done("ok");
          };
        });
      },
    };
    const emit = (topic: string) => channels.filter((c) => c.topic === topic && c.state === "joined").forEach((c) => c.handlers.forEach((h) => h()));
    return { client: client as unknown as SupabaseClient, channels, emit };
  }

  it("is shared by its watchers, and a view opened while the last one leaves gets a fresh feed", async () => {
    const { client, channels, emit } = fakeClient();
    const a = vi.fn();
    const b = vi.fn();
    const stopA = watchConversation(client, "c1", a);
    const stopB = watchConversation(client, "c1", b);
    expect(channels).toHaveLength(1);
    emit("messages:c1");
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([1, 1]);

    stopA();
    stopB();
    const leaving = channels[0]!;
    const c = vi.fn();
    watchConversation(client, "c1", c); // the view opened again at once
    leaving.leave!();
    await vi.waitFor(() => expect(channels.filter((ch) => ch.state === "joined")).toHaveLength(1));
    emit("messages:c1");
    expect(c).toHaveBeenCalledTimes(1);
    expect(a).toHaveBeenCalledTimes(1);
  });
});
