import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initSupabase } from "../core/client";
import { cancelScheduledPost } from "./cancelScheduledPost";
import { createPost, uploadPostImage } from "./createPost";
import { FEED_SELECT, fetchFeed } from "./feed";
import { unreported } from "./markPostsSeen";
import { fetchPostReach } from "./postReach";
import { appendPhotos, declaredSize, fitWithin } from "./prepareImage";
import { fetchSignedUrls } from "./signedUrls";
import { toggleReaction } from "./toggleReaction";
import type { CreatePostInput } from "./types";

// What the client sends, recorded at the network boundary; each test sets the answers.
interface Sent {
  url: URL;
  method: string;
  headers: Headers;
  body: unknown;
}
const sent: Sent[] = [];
type Answer = { status: number; body: unknown } | Error;
let answers: Answer[] = [];
let fallback: Answer = { status: 200, body: [] };

beforeAll(() => {
  vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
    let body: unknown = null;
    if (typeof init?.body === "string") body = JSON.parse(init.body);
    else if (init?.body) body = init.body;
    sent.push({ url: new URL(String(input)), method: init?.method ?? "GET", headers: new Headers(init?.headers), body });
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

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("reading the feed", () => {
  it("asks for the 50 newest live posts up to the reader's clock, with their embedded rows", async () => {
    fallback = { status: 200, body: [{ id: "p1", post_media: null, post_acknowledgements: null, post_reactions: null }] };
    const now = new Date("2026-12-15T08:00:00.000Z");
    const feed = await fetchFeed("o1", now);
    const q = sent[0]!.url.searchParams;
    expect(sent[0]!.url.pathname).toBe("/rest/v1/posts");
    expect(q.get("select")).toBe(FEED_SELECT.replaceAll(" ", ""));
    expect([q.get("org_id"), q.get("deleted_at"), q.get("published_at"), q.get("order"), q.get("limit")]).toEqual(["eq.o1", "is.null", `lte.${now.toISOString()}`, "published_at.desc", "50"]);
    // missing embeds read as empty lists, so a card never meets null
    expect(feed[0]).toMatchObject({ post_media: [], post_acknowledgements: [], post_reactions: [] });
  });
});

describe("creating a post", () => {
  const input: CreatePostInput = { classId: "c1", kind: "update", body: "Hi", audience: "class", taggedStudentIds: ["s1"], media: [], requireAck: false };

  it("leaves out an absent title and time, sends the switch as false, and tells the server after", async () => {
    answers = [{ status: 200, body: "p9" }, { status: 200, body: {} }];
    expect(await createPost({ ...input, title: "" })).toBe("p9");
    await flush();
    expect(sent[0]!.url.pathname).toBe("/rest/v1/rpc/create_post");
    expect(sent[0]!.body).toEqual({ p_class: "c1", p_kind: "update", p_body: "Hi", p_audience: "class", p_tagged: ["s1"], p_media: [], p_require_ack: false, p_no_students_pictured: false });
    expect(sent[1]!.url.pathname).toBe("/functions/v1/on-content");
    expect(sent[1]!.body).toEqual({ postId: "p9" });
  });

  it("sends a scheduled time as ISO text and a title as written", async () => {
    answers = [{ status: 200, body: "p9" }];
    const publishAt = new Date("2026-12-16T07:30:00.000Z");
    await createPost({ ...input, title: "Trip", publishAt, noStudentsPictured: true });
    expect(sent[0]!.body).toMatchObject({ p_title: "Trip", p_publish_at: "2026-12-16T07:30:00.000Z", p_no_students_pictured: true });
  });

  it("a refusal of the procedure is the caller's error, and the server is not told of a post that does not exist", async () => {
    answers = [{ status: 400, body: { code: "P0001", message: "Photo consent is missing for Ava." } }];
    await expect(createPost(input)).rejects.toMatchObject({ message: "Photo consent is missing for Ava." });
    await flush();
    expect(sent).toHaveLength(1);
  });

  it("a failing notification call does not undo a created post", async () => {
    answers = [{ status: 200, body: "p9" }, new TypeError("Failed to fetch")];
    await expect(createPost(input)).resolves.toBe("p9");
    await flush();
  });

  it("uploads a photo as a JPEG under the organization and class, never replacing an object", async () => {
    answers = [{ status: 200, body: { Key: "x" } }];
    const path = await uploadPostImage("o1", "c1", { blob: new Blob([new Uint8Array([0xff, 0xd8])], { type: "image/jpeg" }), uri: "blob:x", width: 10, height: 10 });
    expect(path).toMatch(/^o1\/c1\/[0-9a-f-]{36}\.jpg$/);
    expect(sent[0]!.method).toBe("POST");
    expect(decodeURIComponent(sent[0]!.url.pathname)).toBe(`/storage/v1/object/post-media/${path}`);
    expect(sent[0]!.headers.get("x-upsert")).toBe("false");
  });
});

describe("reactions, cancelling and reach", () => {
  it("a duplicate reaction is an error, not a success", async () => {
    answers = [{ status: 409, body: { code: "23505", message: "duplicate key value violates unique constraint" } }];
    await expect(toggleReaction("u1", { postId: "p1", emoji: "🎉", active: false })).rejects.toMatchObject({ code: "23505" });
    expect(sent[0]!.body).toEqual({ post_id: "p1", user_id: "u1", emoji: "🎉" });
  });

  it("taking a reaction back deletes only the reader's own row of that emoji", async () => {
    answers = [{ status: 204, body: null }];
    await toggleReaction("u1", { postId: "p1", emoji: "❤️", active: true });
    const q = sent[0]!.url.searchParams;
    expect([sent[0]!.method, q.get("post_id"), q.get("user_id"), q.get("emoji")]).toEqual(["DELETE", "eq.p1", "eq.u1", "eq.❤️"]);
  });

  it("cancelling touches only a post not cancelled yet, and a cancel that changed nothing is refused", async () => {
    const now = new Date("2026-12-15T08:00:00.000Z");
    answers = [{ status: 200, body: [{ id: "p1" }] }];
    await cancelScheduledPost("p1", now);
    const q = sent[0]!.url.searchParams;
    expect([sent[0]!.method, q.get("id"), q.get("deleted_at")]).toEqual(["PATCH", "eq.p1", "is.null"]);
    expect(sent[0]!.body).toEqual({ deleted_at: now.toISOString() });

    answers = [{ status: 200, body: [] }];
    await expect(cancelScheduledPost("p1", now)).rejects.toThrow(/already cancelled/);
  });

  it("reach comes back as a map by post, counts as numbers", async () => {
    answers = [{ status: 200, body: [{ post_id: "p1", families: "3", seen: 2 }] }];
    expect(await fetchPostReach(["p1", "p2"])).toEqual({ p1: { post_id: "p1", families: 3, seen: 2 } });
    expect(sent[0]!.body).toEqual({ p_posts: ["p1", "p2"] });
  });
});

describe("signed photo links", () => {
  it("originals come in one request, and entries without a link are left out", async () => {
    answers = [{ status: 200, body: [{ path: "a.jpg", signedURL: "/object/sign/post-media/a.jpg?token=t", error: null }, { path: "b.jpg", signedURL: null, error: "Either the object does not exist or you do not have access to it" }] }];
    const links = await fetchSignedUrls("post-media", ["a.jpg", "b.jpg"]);
    expect(sent).toHaveLength(1);
    expect(sent[0]!.body).toEqual({ expiresIn: 3600, paths: ["a.jpg", "b.jpg"] });
    expect(Object.keys(links)).toEqual(["a.jpg"]);
  });

  it("a card's links ask for the reduced rendition; a refused one leaves its tile empty", async () => {
    answers = [{ status: 200, body: { signedURL: "/render/image/sign/post-media/a.jpg?token=t" } }, { status: 400, body: { message: "not found" } }];
    const links = await fetchSignedUrls("post-media", ["a.jpg", "b.jpg"], "card");
    expect(sent.map((s) => s.body)).toEqual([
      { expiresIn: 3600, transform: { width: 640, height: 640, resize: "contain" } },
      { expiresIn: 3600, transform: { width: 640, height: 640, resize: "contain" } },
    ]);
    expect(Object.keys(links)).toEqual(["a.jpg"]);
  });
});

describe("preparing photos", () => {
  it.each([
    [4000, 3000, 2048, 1536],
    [1000, 3000, 683, 2048],
    [1500, 1000, 1500, 1000],
    [2048, 2048, 2048, 2048],
    [3000, 3000, 2048, 2048],
    [20000, 5, 2048, 1],
  ])("%d × %d is sent at %d × %d", (w, h, ew, eh) => {
    expect(fitWithin(w, h)).toEqual({ width: ew, height: eh });
  });

  it("picking 7 photos and then 7 more keeps the first 10", () => {
    const first = Array.from({ length: 7 }, (_, i) => `a${i}`);
    const second = Array.from({ length: 7 }, (_, i) => `b${i}`);
    expect(appendPhotos(appendPhotos([], first), second)).toEqual([...first, "b0", "b1", "b2"]);
  });

  const jpeg = (segments: number[][], w: number, h: number, sof = 0xc0) => new Uint8Array([0xff, 0xd8, ...segments.flat(), 0xff, sof, 0, 17, 8, h >> 8, h & 255, w >> 8, w & 255, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
  const app1 = [0xff, 0xe1, 0, 6, 0x45, 0x78, 0x69, 0x66];
  const dht = [0xff, 0xc4, 0, 4, 0, 0];

  it.each([
    ["a baseline JPEG after an Exif segment", jpeg([app1], 8660, 5773), { width: 8660, height: 5773 }],
    ["a progressive JPEG, huffman tables before the frame", jpeg([dht], 640, 480, 0xc2), { width: 640, height: 480 }],
    ["a PNG", new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, 0, 0, 0x1f, 0x40, 0, 0, 0x17, 0x70]), { width: 8000, height: 6000 }],
    ["a JPEG cut off before its frame", jpeg([app1], 1, 1).slice(0, 10), null],
    ["an HTML page", new TextEncoder().encode("<!doctype html><html></html>"), null],
  ])("the declared size of %s", (_case, bytes, expected) => {
    expect(declaredSize(bytes)).toEqual(expected);
  });
});

describe("seen marks", () => {
  it.each([
    [["p1", "p2"], [], ["p1", "p2"]],
    [["p1", "p2", "p1"], ["p2"], ["p1"]],
    [["p1"], ["p1"], []],
  ])("of %j with %j already sent, %j remain", (ids, done, expected) => {
    expect(unreported(ids, new Set(done))).toEqual(expected);
  });
});
