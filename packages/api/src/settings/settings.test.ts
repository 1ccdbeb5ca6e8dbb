import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initSupabase, supabase } from "../core/client";
import { fetchActivityLog } from "./activityLog";
import { DELETE_FAILED, deleteAccount } from "./deleteAccount";
import { personalDataFileName } from "./exportMyData";
import { settingsKeys } from "./keys";
import { updateOrgSettings } from "./updateOrgSettings";

// Answers by path, recorded at the network boundary.
interface Sent {
  url: URL;
  method: string;
  body: unknown;
}
const sent: Sent[] = [];
let answers: Record<string, { status: number; body: unknown }> = {};

beforeAll(() => {
  vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    sent.push({ url, method: init?.method ?? "GET", body: init?.body ? JSON.parse(String(init.body)) : null });
    const a = answers[url.pathname] ?? { status: 200, body: [] };
    return new Response(JSON.stringify(a.body), { status: a.status, headers: { "content-type": "application/json" } });
  });
  initSupabase({ url: "http://127.0.0.1:9", publishableKey: "k".repeat(46) });
});
afterAll(() => vi.unstubAllGlobals());
beforeEach(() => {
  sent.length = 0;
  answers = {};
});

const entry = (id: string, actor_id: string | null) => ({ id, org_id: "o1", actor_id, action: "update", entity_type: "students", metadata: null, created_at: "2026-03-01T10:00:00Z" });

describe("the activity log", () => {
  it("reads the newest entries, then every distinct actor's name in one read", async () => {
    answers["/rest/v1/audit_log"] = { status: 200, body: [entry("1", "u1"), entry("2", null), entry("3", "u1"), entry("4", "gone")] };
    answers["/rest/v1/profiles"] = { status: 200, body: [{ id: "u1", full_name: "Ana Ortiz" }] };
    const rows = await fetchActivityLog("o1", 200);
    expect(rows.map((r) => r.actorName)).toEqual(["Ana Ortiz", null, "Ana Ortiz", null]);
    const [log, profiles] = sent;
    expect(Object.fromEntries(["org_id", "order", "limit"].map((k) => [k, log!.url.searchParams.get(k)]))).toEqual({ org_id: "eq.o1", order: "created_at.desc", limit: "200" });
    expect(profiles!.url.searchParams.get("id")).toBe("in.(u1,gone)");
    expect(sent).toHaveLength(2);
  });

  it("keeps the entries when the names cannot be read, and skips that read when no entry has an actor", async () => {
    answers["/rest/v1/audit_log"] = { status: 200, body: [entry("1", "u1")] };
    answers["/rest/v1/profiles"] = { status: 500, body: { message: "boom" } };
    expect((await fetchActivityLog("o1")).map((r) => [r.id, r.actorName])).toEqual([["1", null]]);
    sent.length = 0;
    answers["/rest/v1/audit_log"] = { status: 200, body: [entry("2", null)] };
    await fetchActivityLog("o1");
    expect(sent.map((s) => s.url.pathname)).toEqual(["/rest/v1/audit_log"]);
  });

  it("fails when the log itself cannot be read", async () => {
    answers["/rest/v1/audit_log"] = { status: 403, body: { code: "42501", message: "permission denied for table audit_log" } };
    await expect(fetchActivityLog("o1")).rejects.toMatchObject({ code: "42501" });
  });

  it("is keyed by organization and size", () => {
    expect(settingsKeys.activity("o1", 200)).toEqual(["activity", "o1", 200]);
  });
});

describe("account and organization", () => {
  it("retention is written as two numbers on the organization", async () => {
    answers["/rest/v1/organizations"] = { status: 200, body: null };
    await updateOrgSettings({ orgId: "o1", messageRetentionDays: 1095, draftRetentionDays: 30 });
    expect([sent[0]!.method, sent[0]!.url.searchParams.get("id"), sent[0]!.body]).toEqual(["PATCH", "eq.o1", { message_retention_days: 1095, draft_retention_days: 30 }]);
  });

  it.each([
    ["2026-03-01T23:30:00Z", "velmora-data-2026-03-01.json"],
    ["2026-12-31T00:00:00-05:00", "velmora-data-2026-12-31.json"],
  ])("a download at %s is named %s", (at, name) => {
    expect(personalDataFileName(new Date(at))).toBe(name);
  });

  it("a deleted account signs the page out; a refused deletion keeps it signed in and says why", async () => {
    const signOut = vi.spyOn(supabase().auth, "signOut").mockResolvedValue({ error: null });
    answers["/functions/v1/delete-account"] = { status: 400, body: { message: "Type DELETE to confirm." } };
    await expect(deleteAccount()).rejects.toThrow("Type DELETE to confirm.");
    answers["/functions/v1/delete-account"] = { status: 200, body: { ok: false } };
    await expect(deleteAccount()).rejects.toThrow(DELETE_FAILED);
    expect(signOut).not.toHaveBeenCalled();

    answers["/functions/v1/delete-account"] = { status: 200, body: { ok: true } };
    await expect(deleteAccount()).resolves.toMatchObject({ ok: true });
    expect(sent.at(-1)!.body).toEqual({ confirm: "DELETE" });
    expect(signOut).toHaveBeenCalledTimes(1);
    signOut.mockRestore();
  });
});
