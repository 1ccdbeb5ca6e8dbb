// Server functions through the official client library.
import { randomUUID } from "node:crypto";
import { FunctionsHttpError } from "@supabase/supabase-js";
import { describe, expect, it } from "vitest";
import { client, userToken } from "./helpers.ts";

/** The HTTP response behind a failed invoke, as the page reads it. */
function failure(error: unknown): Response {
  expect(error).toBeInstanceOf(FunctionsHttpError);
  return (error as FunctionsHttpError).context as Response;
}

describe("functions", () => {
  it("runs as the caller and reports errors with a message the page can show", async () => {
    const id = randomUUID();
    const fns = client(userToken(id)).functions;
    const ok = await fns.invoke("session-info", { body: {} });
    expect(ok.error).toBeNull();
    expect(ok.data).toMatchObject({ ok: true, user_id: id, role: "authenticated" });

    const cases = [
      { fns, name: "session-info", body: { bogus: 1 }, status: 400, message: /^Unknown field 'bogus'$/ },
      { fns: client().functions, name: "session-info", body: {}, status: 401, message: /sign in/ },
      { fns, name: "no-such-function", body: {}, status: 404, message: /not found/ },
    ];
    for (const c of cases) {
      const res = failure((await c.fns.invoke(c.name, { body: c.body })).error);
      expect(res.status, c.name).toBe(c.status);
      expect((await res.json()).message, c.name).toMatch(c.message);
    }
  });
});
