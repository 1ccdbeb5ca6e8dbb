import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initSupabase } from "../core/client";
import { joinLinkLines, parseAddressList } from "./invitations";
import { INVITE_FAILED, inviteStaff } from "./inviteStaff";
import { adminKeys } from "./keys";
import { fetchPendingStaffInvites } from "./pendingStaffInvites";
import { saveSchool } from "./saveSchool";
import { updateStaff } from "./updateStaff";

// What the client sends, recorded at the network boundary; each test sets the answer.
interface Sent {
  url: URL;
  method: string;
  body: unknown;
}
const sent: Sent[] = [];
let answer: { status: number; body: unknown; raw?: string } = { status: 200, body: [] };

beforeAll(() => {
  vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
    sent.push({ url: new URL(String(input)), method: init?.method ?? "GET", body: init?.body ? JSON.parse(String(init.body)) : null });
    return new Response(answer.raw ?? JSON.stringify(answer.body), { status: answer.status, headers: { "content-type": answer.raw ? "text/plain" : "application/json" } });
  });
  initSupabase({ url: "http://127.0.0.1:9", publishableKey: "k".repeat(46) });
});
afterAll(() => vi.unstubAllGlobals());
beforeEach(() => {
  sent.length = 0;
  answer = { status: 200, body: [] };
});
const last = () => sent.at(-1)!;

describe("the invitation list", () => {
  it.each([
    ["comma, semicolon and line break", "a@x.org, b@x.org;\nc@x.org", ["a@x.org", "b@x.org", "c@x.org"]],
    ["runs of separators and edges", " ;, a@x.org ,,\t\n b@x.org ; ", ["a@x.org", "b@x.org"]],
    ["nothing typed", "  \n ,; ", []],
    ["malformed pieces are the service's to refuse", "not-an-address a@x.org", ["not-an-address", "a@x.org"]],
  ])("%s", (_case, text, addresses) => {
    expect(parseAddressList(text)).toEqual(addresses);
  });

  it("gives a join line to every invited address and none to members, the code encoded in the link only", () => {
    const lines = joinLinkLines(
      [
        { email: "ana@x.org", status: "invited", code: "ABCD2345", emailed: true },
        { email: "bo@x.org", status: "already_member" },
        { email: "cy@x.org", status: "invited", code: "A B/C", emailed: false },
      ],
      "https://app.example.org",
    );
    expect(lines).toEqual(["ana@x.org: https://app.example.org/join?code=ABCD2345 (code ABCD2345)", "cy@x.org: https://app.example.org/join?code=A%20B%2FC (code A B/C)"]);
  });
});

describe("staff administration calls", () => {
  it("pending invitations: staff only, still open, not expired at the time of the read, newest first", async () => {
    await fetchPendingStaffInvites("o1", new Date("2026-03-01T10:00:00Z"));
    const q = last().url.searchParams;
    expect(last().url.pathname).toBe("/rest/v1/invites");
    expect(Object.fromEntries(["org_id", "role", "accepted_at", "revoked_at", "expires_at", "order"].map((k) => [k, q.get(k)]))).toEqual({
      org_id: "eq.o1",
      role: "neq.guardian",
      accepted_at: "is.null",
      revoked_at: "is.null",
      expires_at: "gt.2026-03-01T10:00:00.000Z",
      order: "created_at.desc",
    });
  });

  it("a member's update sends role, school and status together; a null school stays null", async () => {
    answer.body = null;
    await updateStaff({ orgId: "o1", membershipId: "m1", role: "para", schoolId: null, status: "suspended" });
    expect(last().url.pathname).toBe("/rest/v1/rpc/update_staff_membership");
    expect(last().body).toEqual({ p_membership: "m1", p_role: "para", p_school: null, p_status: "suspended" });
  });

  it.each([
    ["a new school is inserted", undefined, "POST", null],
    ["an existing school is updated by id", "s1", "PATCH", "eq.s1"],
  ])("%s, its name trimmed", async (_case, id, method, idFilter) => {
    answer = { status: 201, body: null, raw: "" };
    await saveSchool({ orgId: "o1", id, name: "  Lincoln Elementary ", timeZone: "America/Denver" });
    expect([last().method, last().url.pathname, last().url.searchParams.get("id")]).toEqual([method, "/rest/v1/schools", idFilter]);
    expect(last().body).toEqual({ org_id: "o1", name: "Lincoln Elementary", time_zone: "America/Denver" });
  });

  it("keys are the shapes the administrators' home shares", () => {
    expect([adminKeys.staff("o1"), adminKeys.schools("o1"), adminKeys.invites("o1"), adminKeys.overview("o1")]).toEqual([
      ["org-staff", "o1"],
      ["schools", "o1"],
      ["staff-invites", "o1"],
      ["admin-overview", "o1"],
    ]);
  });
});

describe("inviting staff", () => {
  const input = { orgId: "o1", emails: ["a@x.org"], role: "case_manager" as const, schoolId: null };

  it("posts the request as the service expects and returns its results", async () => {
    answer.body = { ok: true, results: [{ email: "a@x.org", status: "invited", code: "ABCD2345", emailed: true }] };
    expect(await inviteStaff(input)).toEqual([{ email: "a@x.org", status: "invited", code: "ABCD2345", emailed: true }]);
    expect([last().method, last().url.pathname]).toEqual(["POST", "/functions/v1/invite-staff"]);
    expect(last().body).toEqual({ orgId: "o1", emails: ["a@x.org"], role: "case_manager", schoolId: null });
  });

  it.each([
    ["a refusal with the service's text", { status: 400, body: { message: "Staff must use @maple.k12.us." } }, "Staff must use @maple.k12.us."],
    ["a refusal whose body is not JSON", { status: 500, body: null, raw: "upstream failed" }, INVITE_FAILED],
    ["a refusal without a message", { status: 403, body: { error: "forbidden" } }, INVITE_FAILED],
    ["an answer that is not ok, with its text", { status: 200, body: { ok: false, message: "Up to 200 at a time." } }, "Up to 200 at a time."],
    ["an answer that is not ok, without a text", { status: 200, body: { ok: "yes" } }, INVITE_FAILED],
  ])("%s fails with the text meant for people", async (_case, reply, message) => {
    answer = reply;
    await expect(inviteStaff(input)).rejects.toThrow(message);
  });
});
