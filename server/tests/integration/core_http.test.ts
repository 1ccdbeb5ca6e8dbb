// The server core as the client library and a browser meet it: health, CORS, keys and
// tokens, size limits, and the web version.
import { randomUUID } from "node:crypto";
import { connect, type Socket } from "node:net";
import { describe, expect, it } from "vitest";
import { api, client, server, signToken, userToken } from "./helpers.ts";
import { startServer } from "./server.ts";

const alice = "00000000-0000-4000-8000-00000000000a";

describe("health and routing", () => {
  it("reports health without a key", async () => {
    const res = await fetch(`${server.url}/health`);
    expect(res.status).toBe(200);
    expect(await res.json()).toEqual({ status: "ok" });
  });

  it("answers preflights with the requested headers and exposes Content-Range", async () => {
    const res = await fetch(`${server.url}/rest/v1/anything`, {
      method: "OPTIONS",
      headers: {
        Origin: "http://127.0.0.1:5173",
        "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "apikey,authorization,content-profile,content-type,prefer,x-client-info",
      },
    });
    expect(res.status).toBe(204);
    expect(res.headers.get("access-control-allow-origin")).toBe("http://127.0.0.1:5173");
    expect(res.headers.get("access-control-allow-headers")).toBe(
      "apikey,authorization,content-profile,content-type,prefer,x-client-info",
    );
    expect(res.headers.get("access-control-allow-methods")).toContain("PATCH");

    const real = await api("/rest/v1/no_such_table", { headers: { Origin: "null" } });
    expect(real.headers.get("access-control-allow-origin")).toBe("null");
    expect(real.headers.get("access-control-expose-headers")).toContain("Content-Range");
  });
});

describe("keys and tokens", () => {
  it.each([
    ["no apikey", {}],
    ["a wrong apikey", { apikey: "sb_publishable_wrong" }],
  ])("refuses %s with 401 and CORS headers", async (_what, headers: Record<string, string>) => {
    const res = await fetch(`${server.url}/rest/v1/rest_todos`, { headers: { Origin: "http://x.test", ...headers } });
    expect(res.status).toBe(401);
    expect(res.headers.get("access-control-allow-origin")).toBe("http://x.test");
    expect((await res.json()).message).toBe("Invalid API key");
  });

  it.each([
    ["expired", userToken(alice, { exp: Math.floor(Date.now() / 1000) - 10 }), "PGRST303", "JWT expired"],
    ["signed with another key", signToken({ sub: alice, role: "authenticated", aud: "authenticated" }, "x".repeat(40)), "PGRST301", "signature"],
    ["alg none", `${Buffer.from('{"alg":"none"}').toString("base64url")}.${Buffer.from(`{"sub":"${alice}","role":"service_role"}`).toString("base64url")}.`, "PGRST301", "algorithm"],
  ])("refuses a token %s through the client library", async (_what, token, code, message) => {
    const { data, error, status } = await client(token).from("rest_todos").select("id");
    expect(data).toBeNull();
    expect(status).toBe(401);
    expect(error?.code).toBe(code);
    expect(error?.message).toContain(message);
  });

  it("refuses a token without exp, one not valid yet and one whose sub is not a user id, in every service", async () => {
    const now = Math.floor(Date.now() / 1000);
    const tokens: [string, string, string][] = [
      ["without exp", signToken({ sub: alice, role: "authenticated", aud: "authenticated" }), "PGRST301"],
      ["not valid before a minute from now", userToken(alice, { nbf: now + 60 }), "PGRST303"],
      ["whose sub is not a uuid", userToken("alice"), "PGRST301"],
    ];
    const calls: [string, (token: string) => Promise<Response>][] = [
      ["rest", (t) => api("/rest/v1/rest_todos?select=id", { headers: { Authorization: `Bearer ${t}` } })],
      ["storage", (t) => api("/storage/v1/object/list/post-media", {
        method: "POST",
        headers: { Authorization: `Bearer ${t}`, "Content-Type": "application/json" },
        body: "{}",
      })],
    ];
    for (const [what, token, code] of tokens) {
      for (const [service, call] of calls) {
        const res = await call(token);
        expect(res.status, `${service}: a token ${what}`).toBe(401);
        expect(JSON.stringify(await res.json()), `${service}: a token ${what}`).toContain(code);
      }
    }
    const valid = await api("/rest/v1/rest_todos?select=id", { headers: { Authorization: `Bearer ${userToken(alice, { nbf: now - 60 })}` } });
    expect(valid.status, "a token valid since a minute ago").toBe(200);
  });

  it.each([
    ["the publishable key", () => server.publishableKey],
    ["another opaque key", () => "sb_publishable_not_a_jwt"],
  ])("treats %s as bearer like no token (anon)", async (_what, bearer) => {
    const res = await api("/rest/v1/rest_todos?select=id&order=id", { headers: { Authorization: `Bearer ${bearer()}` } });
    expect(res.status).toBe(200);
    expect(await res.json()).toEqual([{ id: 2 }, { id: 5 }]);
  });
});

describe("REST hosting", () => {
  const aliceId = "00000000-0000-0000-0000-00000000000a";
  const bobId = "00000000-0000-0000-0000-00000000000b";
  const ids = async (c: ReturnType<typeof client>) => {
    const { data, error } = await c.from("rest_todos").select("id").order("id");
    expect(error).toBeNull();
    return (data ?? []).map((r: { id: number }) => r.id);
  };

  it("runs each request as its caller, with nothing left behind on pooled connections", async () => {
    const anon = client();
    const asAlice = client(userToken(aliceId));
    const service = client(undefined, server.serviceKey);
    // Interleaved so that pooled connections serve different callers in turn.
    const results = await Promise.all([ids(anon), ids(asAlice), ids(service), ids(anon), ids(asAlice), ids(service)]);
    for (const [i, expected] of [[2, 5], [1, 2, 3, 5], [1, 2, 3, 4, 5]].entries()) {
      expect(results[i]).toEqual(expected);
      expect(results[i + 3]).toEqual(expected);
    }
  });

  it("keeps PostgreSQL's error code, and the next request on the connection works", async () => {
    const asAlice = client(userToken(aliceId));
    const forged = await asAlice.from("rest_todos").insert({ owner_id: bobId, title: "not mine" });
    expect(forged.error?.code).toBe("42501");
    expect(forged.status).toBe(403);
    const anon = await client().from("rest_todos").insert({ owner_id: bobId, title: "nobody" });
    expect(anon.error?.code).toBe("42501");
    expect(anon.status).toBe(401);
    const raised = await asAlice.rpc("rest_fail", { reason: "no luck" });
    expect(raised.error).toMatchObject({ code: "P0001", message: "no luck", hint: "try again" });
    expect(await ids(asAlice)).toEqual([1, 2, 3, 5]);
  });

  it("commits a write and rolls back one the response refuses", async () => {
    const asAlice = client(userToken(aliceId));
    const made = await asAlice.from("rest_todos").insert({ title: "core write" }).select("id, owner_id").single();
    expect(made.error).toBeNull();
    expect(made.data?.owner_id).toBe(aliceId);
    // single() over two rows must not change either of them
    const both = await asAlice.from("rest_todos").update({ prio: 9 }).in("id", [1, 3]).select("id").single();
    expect(both.status).toBe(406);
    const { data } = await asAlice.from("rest_todos").select("id, prio").in("id", [1, 3]).order("id");
    expect(data).toEqual([{ id: 1, prio: 2 }, { id: 3, prio: 3 }]);
    await asAlice.from("rest_todos").delete().eq("id", made.data?.id ?? 0);
  });

  it("answers unknown service paths with JSON, not the start page", async () => {
    const res = await api("/storage/v9/anything");
    expect(res.status).toBe(404);
    expect(res.headers.get("content-type")).toContain("application/json");
  });
});

describe("limits", () => {
  it("answers an oversize body with 413 and keeps serving", async () => {
    const res = await api("/rest/v1/rest_todos", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ title: "x".repeat(2 << 20) }),
    });
    expect(res.status).toBe(413);
    expect((await res.json()).message).toContain("larger than");
    expect((await fetch(`${server.url}/health`)).status).toBe(200);
  });

  it("answers oversize headers with 431", async () => {
    const res = await api("/health", { headers: { "X-Padding": "p".repeat(40_000) } });
    expect(res.status).toBe(431);
  });
});

describe("web version", () => {
  it("serves hashed assets as immutable scripts", async () => {
    const res = await fetch(`${server.url}/assets/index-test1234.js`);
    expect(res.status).toBe(200);
    expect(res.headers.get("content-type")).toBe("text/javascript; charset=utf-8");
    expect(res.headers.get("cache-control")).toBe("public, max-age=31536000, immutable");
    expect(await res.text()).toContain("web version");
  });

  it.each(["/", "/students/42", "/%2e%2e/%2e%2e/etc/passwd", "/assets/../../server.ts"])(
    "answers %s with the start page and its policy",
    async (path) => {
      const res = await fetch(`${server.url}${path}`);
      expect(res.status).toBe(200);
      expect(res.headers.get("content-type")).toBe("text/html; charset=utf-8");
      const csp = res.headers.get("content-security-policy") ?? "";
      expect(csp).toContain("script-src 'self';");
      expect(csp).toContain(`connect-src 'self' ${server.url} ${server.url.replace("http:", "ws:")};`);
      expect(csp).toContain("object-src 'none'");
      expect(csp).toContain("frame-ancestors 'none'");
      expect(res.headers.get("x-frame-options")).toBe("DENY");
      expect(await res.text()).toContain('<div id="root">');
    },
  );

  it.each([
    ["/privacy", "<h1>Privacy</h1>"],
    ["/terms", "<h1>Terms of use</h1>"],
    ["/contact.html", "<h1>Contact</h1>"],
  ])("serves %s as the service's own page naming who runs it", async (path, heading) => {
    const res = await fetch(`${server.url}${path}`);
    expect(res.status).toBe(200);
    expect(res.headers.get("content-type")).toBe("text/html; charset=utf-8");
    expect(res.headers.get("content-security-policy")).toContain("frame-ancestors 'none'");
    const html = await res.text();
    expect(html).toContain(heading);
    expect(html).toContain("run by the school or district that runs this server");
    expect(html).not.toContain('<div id="root">');
  });

  it("does not answer writes with the start page", async () => {
    const res = await fetch(`${server.url}/students/42`, { method: "POST" });
    expect(res.status).toBe(404);
  });
});

/** A raw TCP connection to `url`, collecting what the server sends. */
async function rawConnection(url = server.url): Promise<{ socket: Socket; text: () => string; closed: Promise<void> }> {
  const { hostname, port } = new URL(url);
  const socket = connect(Number(port), hostname.replace(/^\[|\]$/g, ""));
  const received: Buffer[] = [];
  socket.on("data", (d: Buffer) => received.push(d));
  socket.on("error", () => {}); // a reset shows as the close below
  const closed = new Promise<void>((resolve) => socket.on("close", () => resolve()));
  await new Promise<void>((resolve, reject) => {
    socket.once("connect", resolve);
    socket.once("error", reject);
  });
  return { socket, text: () => Buffer.concat(received).toString("latin1"), closed };
}

/** Sends `bytes` on a fresh connection; resolves with everything received once the server closed it. */
async function exchange(bytes: string): Promise<{ text: string; closed: boolean }> {
  const c = await rawConnection();
  c.socket.write(bytes);
  let timer: NodeJS.Timeout | undefined;
  const closed = await Promise.race([c.closed.then(() => true), new Promise<boolean>((r) => (timer = setTimeout(() => r(false), 5000)))]);
  clearTimeout(timer);
  c.socket.destroy();
  return { text: c.text(), closed };
}

const statusLines = (text: string) => text.match(/HTTP\/1\.1 \d{3}/g) ?? [];

describe("request framing", () => {
  const owner = "00000000-0000-0000-0000-00000000000a";
  /** A request that inserts a row titled `marker` when it runs. */
  const smuggled = (marker: string) => {
    const body = JSON.stringify({ title: marker, owner_id: owner });
    return (
      `POST /rest/v1/rest_todos HTTP/1.1\r\nHost: x\r\napikey: ${server.serviceKey}\r\n` +
      `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`
    );
  };
  const ran = async (marker: string) => {
    const { data, error } = await client(undefined, server.serviceKey).from("rest_todos").select("id").eq("title", marker);
    expect(error).toBeNull();
    return (data ?? []).length > 0;
  };

  it("runs the smuggling probe's inner request when it is sent on its own", async () => {
    // The probe below is only meaningful if its inner request does insert when it runs.
    const marker = `probe-${randomUUID()}`;
    const { text } = await exchange(smuggled(marker).replace("HTTP/1.1\r\n", "HTTP/1.1\r\nConnection: close\r\n"));
    expect(statusLines(text)).toEqual(["HTTP/1.1 201"]);
    expect(await ran(marker)).toBe(true);
    await client(undefined, server.serviceKey).from("rest_todos").delete().eq("title", marker);
  });

  it.each(["identity", "gzip", "xchunked", "chunked, identity", "gzip, chunked", "chunked;q=1", "chunked\r\nTransfer-Encoding: chunked"])(
    "refuses Transfer-Encoding: %s with 400, closes, and never runs the body as a request",
    async (coding) => {
      const marker = `smuggled-${randomUUID()}`;
      const { text, closed } = await exchange(
        `POST /rest/v1/rest_todos HTTP/1.1\r\nHost: x\r\napikey: ${server.publishableKey}\r\n` +
          `Transfer-Encoding: ${coding}\r\n\r\n${smuggled(marker)}`,
      );
      expect(statusLines(text)).toEqual(["HTTP/1.1 400"]);
      expect(text.toLowerCase()).toContain("connection: close");
      expect(text).toMatch(/unsupported transfer coding|malformed HTTP request/);
      expect(closed).toBe(true);
      expect(await ran(marker)).toBe(false);
    },
  );

  it.each([
    ["Transfer-Encoding: chunked\r\nContent-Length: 5"],
    ["Content-Length: 5\r\nTransfer-Encoding: chunked"],
    ["Transfer-Encoding: identity\r\nContent-Length: 0"],
    ["Content-Length: 0\r\nTransfer-Encoding: identity"],
  ])("refuses Transfer-Encoding with Content-Length (%j) with 400 and closes", async (fields) => {
    const marker = `smuggled-${randomUUID()}`;
    const { text, closed } = await exchange(
      `POST /rest/v1/rest_todos HTTP/1.1\r\nHost: x\r\napikey: ${server.publishableKey}\r\n${fields}\r\n\r\n` +
        `0\r\n\r\n${smuggled(marker)}`,
    );
    expect(statusLines(text)).toEqual(["HTTP/1.1 400"]);
    expect(closed).toBe(true);
    expect(await ran(marker)).toBe(false);
  });

  it("still serves chunked bodies and keeps the connection", async () => {
    const c = await rawConnection();
    const parts = ['{"a":1,"b', '":41}'];
    const chunked = parts.map((p) => `${Buffer.byteLength(p).toString(16)}\r\n${p}\r\n`).join("") + "0\r\n\r\n";
    c.socket.write(
      `POST /rest/v1/rpc/rest_add HTTP/1.1\r\nHost: x\r\napikey: ${server.publishableKey}\r\n` +
        `Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n${chunked}`,
    );
    await expect.poll(() => c.text()).toMatch(/\r\n\r\n42$/);
    expect(statusLines(c.text())).toEqual(["HTTP/1.1 200"]);
    c.socket.write("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    await c.closed;
    expect(statusLines(c.text())).toEqual(["HTTP/1.1 200", "HTTP/1.1 200"]);
  });

  it("answers a chunk size that overflows with 400 and closes", async () => {
    const { text, closed } = await exchange(
      `POST /rest/v1/rest_todos HTTP/1.1\r\nHost: x\r\napikey: ${server.publishableKey}\r\n` +
        "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nhello\r\n0\r\n\r\n",
    );
    expect(statusLines(text)).toEqual(["HTTP/1.1 400"]);
    expect(text).toContain("malformed chunked body");
    expect(closed).toBe(true);
  });
});

describe("bodies nested too deeply", () => {
  const deepArrays = "[".repeat(100_000) + "]".repeat(100_000);
  const deepObjects = '{"a":'.repeat(100_000) + "1" + "}".repeat(100_000);
  const alice = userToken("00000000-0000-0000-0000-00000000000a");

  it.each([
    ["a column value (arrays)", "/rest/v1/rest_todos", `{"title":"deep","meta":${deepArrays}}`],
    ["a column value (objects)", "/rest/v1/rest_todos", `{"title":"deep","meta":${deepObjects}}`],
    ["a whole body", "/rest/v1/rest_todos", deepArrays],
    ["a procedure argument", "/rest/v1/rpc/rest_add", `{"a":1,"b":${deepObjects}}`],
    ["just over the limit", "/rest/v1/rest_todos", `{"title":"deep","meta":${"[".repeat(256)}${"]".repeat(256)}}`],
  ])("answers %s on REST with 400 PGRST102", async (_what, path, body) => {
    const res = await api(path, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${alice}` },
      body,
    });
    expect(res.status).toBe(400);
    const error = await res.json();
    expect(error.code).toBe("PGRST102");
    expect(error.details).toContain("nested too deeply");
    expect(error.hint).toBeNull();
    expect((await fetch(`${server.url}/health`)).status).toBe(200);
  });

  it("still takes a body nested as deep as the limit", async () => {
    const meta = "[".repeat(255) + "]".repeat(255); // inside the body's object: 256 levels
    const res = await api("/rest/v1/rest_todos", {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${alice}`, Prefer: "return=representation" },
      body: `{"title":"deep enough","meta":${meta}}`,
    });
    expect(res.status).toBe(201);
    const [row] = await res.json();
    await client(alice).from("rest_todos").delete().eq("id", row.id);
  });

  it.each([
    ["auth", "/auth/v1/signup", undefined],
    ["functions", "/functions/v1/session-info", alice],
    ["storage", "/storage/v1/object/list/post-media", alice],
  ])("answers a deep body on %s with 400", async (_what, path, token) => {
    const res = await api(path, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      // 20,000 levels in 40 KB: within the smaller body limits of these routes
      body: `{"email":"deep@example.test","password":"a-long-password-1","data":${"[".repeat(20_000)}${"]".repeat(20_000)}}`,
    });
    expect(res.status).toBe(400);
    expect(JSON.stringify(await res.json())).toContain("nested too deeply");
    expect((await fetch(`${server.url}/health`)).status).toBe(200);
  });
});

describe("shutdown", () => {
  it("answers a request on a kept-alive connection after the stop began with 503 and Connection: close", { timeout: 120_000 }, async () => {
    const own = await startServer();
    let stopping: Promise<void> | undefined;
    try {
      const c = await rawConnection(own.url);
      c.socket.write("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
      await expect.poll(() => statusLines(c.text())).toEqual(["HTTP/1.1 200"]);

      stopping = own.stop(); // SIGTERM now; resolves once the server has exited
      // The server stops accepting first: once a new connection is refused, it is draining.
      const { hostname, port } = new URL(own.url);
      await expect
        .poll(
          () =>
            new Promise<boolean>((resolve) => {
              const probe = connect(Number(port), hostname);
              probe.once("connect", () => (probe.destroy(), resolve(false)));
              probe.once("error", () => resolve(true));
            }),
          { timeout: 20_000, interval: 20 },
        )
        .toBe(true);

      c.socket.write("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
      await c.closed;
      expect(statusLines(c.text())).toEqual(["HTTP/1.1 200", "HTTP/1.1 503"]);
      const second = c.text().slice(c.text().lastIndexOf("HTTP/1.1 503"));
      expect(second.toLowerCase()).toContain("connection: close");
      expect(second).toContain("shutting down");
    } finally {
      await (stopping ?? own.stop());
    }
  });
});
