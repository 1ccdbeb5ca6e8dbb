import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initSupabase } from "../core/client";
import { ASSIST_FAILED_MESSAGE, askAssistant } from "./aiAssist";
import { createIepDraft } from "./createDraft";
import { fetchIepDraft } from "./draft";
import { fetchGoalBank } from "./goalBank";
import { updateIepSection } from "./sections";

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

const failure = (message: string, code = "P0001") => ({ status: 400, body: { message, code } });

describe("creating a draft", () => {
  it.each([
    ["iep", ["plaafp", "annual_goal", "objectives", "accommodations"]],
    ["progress_report", ["progress_report", "parent_summary"]],
  ] as const)("a new %s starts with its sections at positions 0…", async (kind, types) => {
    answers = [{ status: 201, body: { id: "d1" } }, { status: 201, body: null }];
    expect(await createIepDraft("u1", { orgId: "o1", kind, title: "T", studentId: null, pseudonym: "", grade: null })).toBe("d1");
    expect(sent[0]!.body).toEqual({ org_id: "o1", owner_id: "u1", kind, title: "T", student_id: null, pseudonym: "Student A", grade: null });
    expect(sent[1]!.body).toEqual(types.map((section_type, position) => ({ workspace_id: "d1", section_type, position })));
  });

  it("a linked student carries no placeholder; a failure of the sections fails the whole", async () => {
    answers = [{ status: 201, body: { id: "d1" } }, failure("Sections refused")];
    await expect(createIepDraft("u1", { orgId: "o1", kind: "iep", title: "T", studentId: "s1", pseudonym: "Student A", grade: "3" })).rejects.toMatchObject({ message: "Sections refused" });
    expect(sent[0]!.body).toMatchObject({ student_id: "s1", pseudonym: null, grade: "3" });
  });
});

describe("reading", () => {
  it("a draft's own error comes first, then its sections'", async () => {
    answers = [failure("Draft gone"), failure("Sections gone")];
    await expect(fetchIepDraft("d1")).rejects.toMatchObject({ message: "Draft gone" });
    const draftRead = sent.find((s) => s.url.pathname.endsWith("iep_workspaces"))!;
    expect(draftRead.url.searchParams.get("select")).toBe("*,students(first_name,last_name,preferred_name)");
  });

  it("the goal bank filters by area except for all of them", async () => {
    await fetchGoalBank("all");
    await fetchGoalBank("math");
    expect(sent.map((s) => s.url.searchParams.get("goal_area"))).toEqual([null, "eq.math"]);
    expect(sent.map((s) => s.url.searchParams.get("limit"))).toEqual(["50", "50"]);
  });
});

describe("saving a section", () => {
  it("an update that reached no row is a failed save", async () => {
    answers = [{ status: 200, body: [] }];
    await expect(updateIepSection({ id: "s1", content: "x" })).rejects.toThrow("This draft isn’t available");
    answers = [{ status: 200, body: [{ id: "s1" }] }];
    await expect(updateIepSection({ id: "s1", notes: "n", ai_generated: true })).resolves.toBeUndefined();
    expect(sent[1]!.body).toEqual({ notes: "n", ai_generated: true });
  });
});

describe("the assistant", () => {
  const request = { workspaceId: "d1", sectionType: "annual_goal", task: "draft", notes: "", currentText: "" } as const;
  const failed = { ok: false, reason: "failed", message: ASSIST_FAILED_MESSAGE };

  it.each<[string, Answer, unknown]>([
    ["a suggestion", { status: 200, body: { ok: true, text: "By May…" } }, { ok: true, text: "By May…" }],
    ["a refusal, told apart", { status: 200, body: { ok: false, reason: "not_configured", message: "Not set up." } }, { ok: false, reason: "not_configured", message: "Not set up." }],
    // an error body is never shown, whatever it says
    ["an error status", { status: 500, body: { message: "stack trace" } }, failed],
    ["the network", new TypeError("Failed to fetch"), failed],
    ["a body that is no answer", { status: 200, body: { text: 3 } }, failed],
  ])("%s", async (_case, answer, expected) => {
    answers = [answer];
    expect(await askAssistant(request)).toEqual(expected);
    expect(sent[0]!.url.pathname).toMatch(/\/functions\/v1\/ai-assist$/);
    expect(sent[0]!.body).toEqual(request);
  });
});
