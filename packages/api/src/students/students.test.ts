import { QueryClient } from "@tanstack/react-query";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initSupabase } from "../core/client";
import { addStudent } from "./addStudent";
import { fetchArchivedStudents } from "./archivedStudents";
import { fetchClasses } from "./classes";
import { createClass } from "./createClass";
import { createInvite } from "./createInvite";
import { studentKeys } from "./keys";
import { ONLY_YOUR_CLASSES, removeFromClass } from "./removeFromClass";
import { refreshRoster } from "./rosterRefresh";
import { fetchStaffDirectory } from "./staffDirectory";
import { fetchStudents } from "./students";

// What the client sends, recorded at the network boundary; each test sets the answer.
interface Sent {
  url: URL;
  method: string;
  prefer: string | null;
  body: unknown;
}
const sent: Sent[] = [];
let answer: { status: number; body: unknown; headers?: Record<string, string> } = { status: 200, body: [] };

beforeAll(() => {
  vi.stubGlobal("fetch", async (input: RequestInfo | URL, init?: RequestInit) => {
    const headers = new Headers(init?.headers);
    sent.push({ url: new URL(String(input)), method: init?.method ?? "GET", prefer: headers.get("prefer"), body: init?.body ? JSON.parse(String(init.body)) : null });
    const body = answer.body === null ? null : JSON.stringify(answer.body);
    return new Response(body, { status: answer.status, headers: { "content-type": "application/json", ...answer.headers } });
  });
  initSupabase({ url: "http://127.0.0.1:9", publishableKey: "k".repeat(46) });
});
afterAll(() => vi.unstubAllGlobals());
beforeEach(() => {
  sent.length = 0;
  answer = { status: 200, body: [] };
});

const last = () => sent.at(-1)!;

describe("reads", () => {
  it.each([
    ["the roster: live students by last name, with families and classes", () => fetchStudents("o1"), "/rest/v1/students", { archived_at: "is.null", order: "last_name.asc", org_id: "eq.o1" }],
    ["removed students, most recent first", () => fetchArchivedStudents("o1"), "/rest/v1/students", { archived_at: "not.is.null", order: "archived_at.desc", org_id: "eq.o1" }],
    ["live classes, oldest first, with their enrolment counts", () => fetchClasses("o1"), "/rest/v1/classes", { archived_at: "is.null", order: "created_at.asc", org_id: "eq.o1", select: "*,class_enrollments(count)" }],
    ["active staff, no family members", () => fetchStaffDirectory("o1"), "/rest/v1/memberships", { org_id: "eq.o1", status: "eq.active", role: "neq.guardian" }],
  ])("%s", async (_case, read, path, params) => {
    await read();
    expect(last().url.pathname).toBe(path);
    expect(Object.fromEntries(Object.keys(params).map((k) => [k, last().url.searchParams.get(k)]))).toEqual(params);
  });

  it("the staff directory is sorted by name; a colleague without one is Staff", async () => {
    answer.body = [
      { user_id: "u1", role: "para", profiles: { full_name: "Zoë Park" } },
      { user_id: "u2", role: "case_manager", profiles: null },
      { user_id: "u3", role: "sped_coordinator", profiles: { full_name: "Ana Ortiz" } },
    ];
    expect(await fetchStaffDirectory("o1")).toEqual([
      { userId: "u3", role: "sped_coordinator", name: "Ana Ortiz" },
      { userId: "u2", role: "case_manager", name: "Staff" },
      { userId: "u1", role: "para", name: "Zoë Park" },
    ]);
  });
});

describe("changes", () => {
  it("optional values stay out of the procedure calls", async () => {
    answer.body = "id-1";
    await createClass({ orgId: "o1", name: "My class", schoolYear: "2026-2027" });
    expect(last().body).toEqual({ p_org: "o1", p_name: "My class", p_school_year: "2026-2027" });
    await addStudent({ orgId: "o1", firstName: "Maya", lastName: "Lee", classId: null, preferredName: null, grade: "", mediaConsent: "unknown" });
    expect(last().body).toEqual({ p_org: "o1", p_first_name: "Maya", p_last_name: "Lee", p_media_consent: "unknown" });
    await addStudent({ orgId: "o1", firstName: "Maya", lastName: "Lee", classId: "c1", preferredName: "May", grade: "3", mediaConsent: "granted" });
    expect(last().body).toMatchObject({ p_class: "c1", p_preferred_name: "May", p_grade: "3" });
  });

  it("an invite is the first row the procedure returns", async () => {
    answer.body = [{ code: "ABCD2345", expires_at: "2026-09-14T00:00:00Z" }];
    expect(await createInvite({ orgId: "o1", role: "guardian", studentId: "s1", relationship: "parent" })).toEqual({ code: "ABCD2345", expires_at: "2026-09-14T00:00:00Z" });
    expect(last().url.pathname).toBe("/rest/v1/rpc/create_invite");
    expect(last().body).toEqual({ p_org: "o1", p_role: "guardian", p_student: "s1", p_relationship: "parent" });
    answer.body = [];
    await expect(createInvite({ orgId: "o1", role: "guardian", studentId: "s1", relationship: "parent" })).rejects.toThrow();
  });

  it.each([
    ["one row deleted", "*/1", null],
    ["nothing deleted: not the user's class", "*/0", ONLY_YOUR_CLASSES],
  ])("removing from a class with %s", async (_case, range, error) => {
    answer = { status: 204, body: null, headers: { "content-range": range } };
    const result = removeFromClass({ studentId: "s1", classId: "c1" });
    if (error) await expect(result).rejects.toThrow(error);
    else await expect(result).resolves.toBeUndefined();
    expect(last().method).toBe("DELETE");
    expect(last().prefer).toContain("count=exact");
    expect([last().url.searchParams.get("student_id"), last().url.searchParams.get("class_id")]).toEqual(["eq.s1", "eq.c1"]);
  });

  it("a refused delete is the service's error, not the class message", async () => {
    answer = { status: 403, body: { code: "42501", message: "permission denied for table class_enrollments" } };
    await expect(removeFromClass({ studentId: "s1", classId: "c1" })).rejects.toMatchObject({ code: "42501" });
  });
});

describe("the roster-wide refresh", () => {
  it("marks the six prefixes stale, in order, and nothing else", async () => {
    const client = new QueryClient();
    const order: string[] = [];
    const spy = vi.spyOn(client, "invalidateQueries").mockImplementation(async (filters) => {
      order.push(JSON.stringify(filters?.queryKey));
    });
    await refreshRoster(client);
    expect(order).toEqual(['["students"]', '["archived-students"]', '["classes"]', '["feed"]', '["conversations"]', '["team"]']);
    spy.mockRestore();
  });

  it("keys are the shapes other features read: kind first, then the org or the student", () => {
    expect([studentKeys.list("o1"), studentKeys.classList("o1"), studentKeys.archivedList("o1"), studentKeys.team("s1"), studentKeys.staffDirectory("o1")]).toEqual([
      ["students", "o1"],
      ["classes", "o1"],
      ["archived-students", "o1"],
      ["team", "s1"],
      ["staff-directory", "o1"],
    ]);
  });
});
