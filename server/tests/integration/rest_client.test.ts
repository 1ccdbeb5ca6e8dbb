// Tables and functions through the official client library, against the rows of
// fixtures/rest_fixture.sql: Alice and Bob own to-dos, some public; anon reads only
// public ones. Writes use rows of their own and leave the seeded rows as they were.
import { describe, expect, it } from "vitest";
import { client, userToken } from "./helpers.ts";

const ALICE = "00000000-0000-0000-0000-00000000000a";
const BOB = "00000000-0000-0000-0000-00000000000b";
const alice = client(userToken(ALICE));
const bob = client(userToken(BOB));
const anon = client();

// supabase-js offers maxAffected only to clients typed for the newer REST protocol, which
// this server speaks; the untyped test clients reach it through this one cast.
function withMaxAffected<Q>(query: Q, limit: number): Q {
  return (query as unknown as { maxAffected(limit: number): Q }).maxAffected(limit);
}

const ids = (rows: { id: number }[] | null) => (rows ?? []).map((r) => r.id);

describe("reads", () => {
  it("each caller sees only the rows the row rules allow", async () => {
    const seen = await Promise.all(
      [anon, alice, bob].map((c) => c.from("rest_todos").select("id").lte("id", 5).order("id")),
    );
    expect(seen.map((r) => ids(r.data))).toEqual([[2, 5], [1, 2, 3, 5], [2, 4, 5]]);
  });

  it("embeds to-one through a named foreign key, to-many through a junction, with !inner", async () => {
    const { data, error } = await alice
      .from("rest_todos")
      .select("id,title,owner:rest_profiles!rest_todos_owner_id_fkey(name,org:rest_orgs(name)),rest_tags!inner(name)")
      .eq("done", false)
      .eq("rest_tags.name", "home")
      .order("id", { ascending: false });
    expect(error).toBeNull();
    expect(data).toEqual([
      { id: 3, title: "Call (mom), urgent", owner: { name: "Alice", org: { name: "North" } }, rest_tags: [{ name: "home" }] },
      { id: 1, title: "Buy milk", owner: { name: "Alice", org: { name: "North" } }, rest_tags: [{ name: "home" }] },
    ]);
  });

  it("orders, limits and filters embedded resources on their own", async () => {
    const { data, error } = await bob
      .from("rest_profiles")
      .select("name,todos:rest_todos!owner_id(id,prio),rest_todos!owner_id(count)")
      .order("name")
      .order("prio", { referencedTable: "todos", ascending: false })
      .limit(1, { referencedTable: "todos" })
      .or("prio.gt.4,prio.lt.2", { referencedTable: "todos" });
    expect(error).toBeNull();
    expect(data).toEqual([
      { name: "Alice", todos: [{ id: 2, prio: 5 }], rest_todos: [{ count: 1 }] },
      { name: "Bob", todos: [{ id: 4, prio: 1 }], rest_todos: [{ count: 2 }] },
      { name: "Carol", todos: [], rest_todos: [{ count: 0 }] },
    ]);
  });

  it("supports every filter operator the client sends", async () => {
    const base = () => alice.from("rest_todos").select("id").lte("id", 5).order("id");
    const cases: [string, ReturnType<typeof base>, number[]][] = [
      ["eq", base().eq("prio", 2), [1]],
      ["neq", base().neq("title", "Buy milk"), [2, 3, 5]],
      ["gt/lte", base().gt("prio", 2).lte("prio", 4), [3, 5]],
      ["gte/lt", base().gte("prio", 3).lt("prio", 5), [3, 5]],
      ["like", base().like("title", "%r%"), [2, 3, 5]],
      ["ilike with *", base().ilike("title", "*MILK*"), [1]],
      ["is null", base().is("due", null), [2, 5]],
      ["not is null", base().not("due", "is", null), [1, 3]],
      ["in with a comma inside a value", base().in("title", ["Call (mom), urgent", "Plan trip"]), [3, 5]],
      ["not in", base().not("id", "in", "(1,2)"), [3, 5]],
      ["array contains", base().contains("labels", ["home", "shop"]), [1]],
      ["array contained by", base().containedBy("labels", ["home", "work"]), [2, 3]],
      ["array overlaps", base().overlaps("labels", ["shop", "travel"]), [1, 5]],
      ["jsonb contains", base().contains("meta", { k: 2 }), [2]],
      ["json path", base().eq("meta->>where", "corner shop"), [1]],
      ["or with nested and", base().or("prio.gt.4,and(done.is.false,title.ilike.*milk*)"), [1, 2]],
      ["full text", base().textSearch("search", "trip | milk", { config: "english" }), [1, 5]],
      ["web search", base().textSearch("title", "call mom", { type: "websearch" }), [3]],
      ["like any of", base().likeAnyOf("title", ["%milk", "Plan%"]), [1, 5]],
      ["ilike all of", base().ilikeAllOf("title", ["%R%", "%mom%"]), [3]],
      ["regex", base().match({ done: false }).regexIMatch("title", "^(buy|plan)"), [1, 5]],
      ["is distinct", base().isDistinct("editor_id", BOB), [1, 3, 5]],
      ["match several columns", base().match({ done: false, prio: 3 }), [3]],
    ];
    for (const [name, query, expected] of cases) {
      const { data, error } = await query;
      expect({ name, error, ids: ids(data) }).toEqual({ name, error: null, ids: expected });
    }
  });

  it("counts, pages and HEAD", async () => {
    const page = await alice.from("rest_todos").select("id", { count: "exact" }).lte("id", 5).order("id").range(1, 2);
    expect(page.error).toBeNull();
    expect([page.status, page.count, ids(page.data)]).toEqual([206, 4, [2, 3]]);

    const head = await anon.from("rest_todos").select("*", { count: "exact", head: true }).lte("id", 5);
    expect([head.status, head.count, head.data]).toEqual([200, 2, null]);

    const beyond = await alice.from("rest_todos").select("id", { count: "exact" }).lte("id", 5).range(10, 12);
    expect([beyond.status, beyond.error?.code]).toEqual([416, "PGRST103"]);
  });

  it("single, maybeSingle, casts, JSON paths and spread", async () => {
    const one = await alice
      .from("rest_todos")
      .select("id,due::text,k:meta->k,where:meta->>where,...rest_profiles!owner_id(owner:name)")
      .eq("id", 1)
      .single();
    expect(one).toMatchObject({ status: 200, data: { id: 1, due: "2026-01-10", k: 1, where: "corner shop", owner: "Alice" } });

    const none = await alice.from("rest_todos").select("id").eq("id", 4).single();
    expect([none.status, none.error?.code, none.data]).toEqual([406, "PGRST116", null]);
    const many = await alice.from("rest_todos").select("id").lte("id", 5).single();
    expect([many.status, many.error?.details]).toEqual([406, "The result contains 4 rows"]);

    const maybe = await alice.from("rest_todos").select("id").eq("id", 4).maybeSingle();
    expect([maybe.error, maybe.data]).toEqual([null, null]);
  });

  it("names problems in the request", async () => {
    const cases: [string, PromiseLike<{ error: { code: string } | null; status: number }>, number, string][] = [
      ["unknown column", alice.from("rest_todos").select("id,nope"), 400, "42703"],
      ["unknown table", alice.from("rest_nothing").select("*"), 404, "42P01"],
      ["two relationships", alice.from("rest_todos").select("id,rest_profiles(name)"), 300, "PGRST201"],
      ["no relationship", alice.from("rest_todos").select("id,rest_orgs(name)"), 400, "PGRST200"],
      ["bad select", alice.from("rest_todos").select("id,(title"), 400, "PGRST100"],
      ["bad operator", alice.from("rest_todos").select("id").filter("id", "between", "1"), 400, "PGRST100"],
      ["not embedded", alice.from("rest_todos").select("id").eq("rest_tags.name", "x"), 400, "PGRST108"],
      ["value of the wrong type", alice.from("rest_todos").select("id").eq("id", "abc"), 400, "22P02"],
    ];
    for (const [name, query, status, code] of cases) {
      const { error, status: got } = await query;
      expect({ name, status: got, code: error?.code }).toEqual({ name, status, code });
    }
  });
});

describe("writes", () => {
  it("inserts one row (no body back), many with defaults, and one as an object", async () => {
    const plain = await alice.from("rest_todos").insert({ title: "w plain" });
    expect([plain.status, plain.data, plain.error]).toEqual([201, null, null]);

    const bulk = await alice
      .from("rest_todos")
      .insert([{ title: "w bulk 1", prio: 9 }, { title: "w bulk 2" }], { defaultToNull: false })
      .select("title,prio,done,owner_id");
    expect(bulk.error).toBeNull();
    expect(bulk.data).toEqual([
      { title: "w bulk 1", prio: 9, done: false, owner_id: ALICE },
      { title: "w bulk 2", prio: 1, done: false, owner_id: ALICE },
    ]);

    const single = await alice.from("rest_todos").insert({ title: "w single", labels: ["a", "b"] }).select("title,labels").single();
    expect(single.data).toEqual({ title: "w single", labels: ["a", "b"] });

    const removed = await alice.from("rest_todos").delete({ count: "exact" }).like("title", "w %").select("title");
    expect([removed.count, removed.data?.length]).toEqual([4, 4]);
  });

  it("upserts by merging or ignoring duplicates", async () => {
    const merged = await alice
      .from("rest_todos")
      .upsert({ id: 201, title: "u first" }, { onConflict: "id" })
      .select("id,title");
    expect(merged.data).toEqual([{ id: 201, title: "u first" }]);
    const again = await alice.from("rest_todos").upsert({ id: 201, title: "u merged" }).select("id,title").single();
    expect(again.data).toEqual({ id: 201, title: "u merged" });

    const ignored = await alice
      .from("rest_todos")
      .upsert([{ id: 201, title: "u ignored" }, { id: 202, title: "u second" }], { ignoreDuplicates: true, count: "exact" });
    expect([ignored.error, ignored.count]).toEqual([null, 1]);
    const { data } = await alice.from("rest_todos").select("id,title").in("id", [201, 202]).order("id");
    expect(data).toEqual([{ id: 201, title: "u merged" }, { id: 202, title: "u second" }]);
    await alice.from("rest_todos").delete().in("id", [201, 202]);
  });

  it("updates and deletes only what the row rules allow", async () => {
    const byBob = await bob.from("rest_todos").update({ done: true }, { count: "exact" }).eq("id", 1);
    expect([byBob.error, byBob.count]).toEqual([null, 0]);

    const byAlice = await alice.from("rest_todos").update({ prio: 7 }).eq("id", 1).select("id,prio").rollback();
    expect(byAlice.data).toEqual([{ id: 1, prio: 7 }]);
    const after = await alice.from("rest_todos").select("prio").eq("id", 1).single();
    expect(after.data).toEqual({ prio: 2 }); // rolled back

    const gone = await bob.from("rest_todos").delete({ count: "exact" }).eq("id", 1);
    expect(gone.count).toBe(0);
  });

  it("a single-object write that matches several rows changes nothing", async () => {
    const { status, error } = await alice.from("rest_todos").update({ prio: 8 }).lte("id", 3).select("id").single();
    expect([status, error?.code]).toEqual([406, "PGRST116"]);
    const { data } = await alice.from("rest_todos").select("id,prio").lte("id", 3).order("id");
    expect(data).toEqual([{ id: 1, prio: 2 }, { id: 2, prio: 5 }, { id: 3, prio: 3 }]);
  });

  it("reports refused and conflicting writes with their codes", async () => {
    const cases: [string, PromiseLike<{ error: { code: string } | null; status: number }>, number, string][] = [
      ["anon insert", anon.from("rest_todos").insert({ title: "x" }), 401, "42501"],
      ["insert for someone else", bob.from("rest_todos").insert({ title: "x", owner_id: ALICE }), 403, "42501"],
      ["duplicate key", alice.from("rest_todos").insert({ id: 1, title: "x" }), 409, "23505"],
      ["missing parent", alice.from("rest_todo_tags").insert({ todo_id: 1, tag_id: 99 }), 409, "23503"],
      ["unknown column", alice.from("rest_todos").insert({ title: "x", nope: 1 }), 400, "PGRST204"],
      ["too many rows", withMaxAffected(alice.from("rest_todos").update({ prio: 1 }).lte("id", 3), 1), 400, "PGRST124"],
    ];
    for (const [name, query, status, code] of cases) {
      const { error, status: got } = await query;
      expect({ name, status: got, code: error?.code }).toEqual({ name, status, code });
    }
    const { data } = await alice.from("rest_todos").select("id,prio").lte("id", 3).order("id");
    expect(data).toEqual([{ id: 1, prio: 2 }, { id: 2, prio: 5 }, { id: 3, prio: 3 }]);
  });
});

describe("functions", () => {
  it("answers by return shape", async () => {
    expect((await alice.rpc("rest_add", { a: 1, b: 2 })).data).toBe(3);
    expect((await alice.rpc("rest_add", { a: 1 }, { get: true })).data).toBe(11);

    const titles = await anon.rpc("rest_titles").order("rest_titles", { ascending: false }).limit(1);
    expect(titles.data).toEqual(["Write report"]);

    const rows = await alice
      .rpc("rest_todos_over", { min_prio: 2 }, { count: "exact" })
      .select("id,rest_tags(name)")
      .eq("done", false)
      .order("id");
    expect([rows.count, rows.data]).toEqual([2, [{ id: 3, rest_tags: [{ name: "home" }] }, { id: 5, rest_tags: [] }]]);

    expect((await alice.rpc("rest_first_todo").select("id,title")).data).toEqual({ id: 1, title: "Buy milk" });
    expect((await bob.rpc("rest_counts")).data).toEqual([{ owner_id: ALICE, n: 1 }, { owner_id: BOB, n: 2 }]);

    const head = await alice.rpc("rest_titles", {}, { head: true, count: "exact" });
    expect([head.count, head.data]).toEqual([4, null]);
  });

  it("runs void functions, passes raised errors through and names unknown ones", async () => {
    const done = await bob.rpc("rest_mark_done", { todo_id: 4 }).rollback();
    expect([done.status, done.data, done.error]).toEqual([204, null, null]);

    const raised = await alice.rpc("rest_fail", { reason: "not today" });
    expect([raised.status, raised.error]).toEqual([400, { code: "P0001", message: "not today", details: null, hint: "try again" }]);

    const unknown = await alice.rpc("rest_nothing", { x: 1 });
    expect([unknown.status, unknown.error?.code]).toEqual([404, "PGRST202"]);

    const readOnly = await bob.rpc("rest_mark_done", { todo_id: 4 }, { get: true });
    expect([readOnly.status, readOnly.error?.code]).toEqual([405, "25006"]);
  });
});
