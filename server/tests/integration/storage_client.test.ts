// Files through the official client library: uploads that never overwrite, downloads,
// signed and public links as a browser opens them, and names that try to escape.
import { createHmac, randomUUID } from "node:crypto";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { request } from "node:http";
import { describe, expect, it } from "vitest";
import { sql } from "./auth_support.ts";
import { client, server, userToken } from "./helpers.ts";

// The smallest whole JPEG the photo checks accept: JFIF header, an 8 × 8 frame, one scan.
const JPEG_HEAD = [0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xff, 0xc0, 0x00, 0x0b, 8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0xff, 0xda, 0x00, 0x08, 1, 1, 0, 0, 0x3f, 0];
const JPEG = new Uint8Array([...JPEG_HEAD, 1, 2, 3, 4, 5, 0xff, 0xd9]);
const jpegBlob = () => new Blob([JPEG], { type: "image/jpeg" });

function user() {
  const id = randomUUID();
  return { id, storage: client(userToken(id)).storage };
}

/** An account with no organization yet, as a sign-up leaves it. */
async function signedUp() {
  const id = randomUUID();
  await sql(`insert into auth.users (id, email) values ('${id}', '${id}@example.test')`);
  const supabase = client(userToken(id));
  return { id, supabase, storage: supabase.storage };
}

/** A teacher of a school of their own and of a class there: one who may post its class photos. */
async function teacher() {
  const person = await signedUp();
  const org = randomUUID();
  const klass = randomUUID();
  await sql(`insert into public.organizations (id, name, kind) values ('${org}', 'School ${org.slice(0, 8)}', 'school');
             insert into public.memberships (org_id, user_id, role) values ('${org}', '${person.id}', 'gen_ed_teacher');
             insert into public.classes (id, org_id, name, school_year) values ('${klass}', '${org}', 'Room ${klass.slice(0, 8)}', '2026-2027');
             insert into public.class_staff (class_id, user_id) values ('${klass}', '${person.id}')`);
  return { ...person, org, folder: `${org}/${klass}` };
}

/** A request exactly as written: fetch would resolve "..", "%2e%2e" and friends itself. */
function rawRequest(method: string, path: string, body = ""): Promise<{ status: number; body: string }> {
  return new Promise((resolve, reject) => {
    const url = new URL(server.url);
    const req = request(
      {
        host: url.hostname, port: url.port, method, path,
        headers: { apikey: server.publishableKey, authorization: `Bearer ${userToken(randomUUID())}`, "content-type": "image/jpeg" },
      },
      (res) => {
        let text = "";
        res.on("data", (d) => (text += d));
        res.on("end", () => resolve({ status: res.statusCode ?? 0, body: text }));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

describe("post-media bucket", () => {
  it("uploads once, refuses a second upload of the same name and serves the original", async () => {
    const a = await teacher();
    const path = `${a.folder}/${randomUUID()}.jpg`;
    const first = await a.storage.from("post-media").upload(path, jpegBlob(), { upsert: false });
    expect(first.error).toBeNull();
    expect(first.data?.path).toBe(path);

    const second = await a.storage.from("post-media").upload(path, new Blob([JPEG, JPEG], { type: "image/jpeg" }));
    expect(second.error?.message).toMatch(/already exists/);

    const down = await a.storage.from("post-media").download(path);
    expect(new Uint8Array(await down.data!.arrayBuffer())).toEqual(JPEG);
    expect((await user().storage.from("post-media").download(path)).error).not.toBeNull();
  });

  it("hands out signed links that work without credentials until they expire", async () => {
    const a = await teacher();
    const path = `${a.folder}/p.jpg`;
    expect((await a.storage.from("post-media").upload(path, jpegBlob())).error).toBeNull();

    const { data, error } = await a.storage.from("post-media").createSignedUrl(path, 3600);
    expect(error).toBeNull();
    const res = await fetch(data!.signedUrl);
    expect(res.status).toBe(200);
    expect(new Uint8Array(await res.arrayBuffer())).toEqual(JPEG);
    expect(res.headers.get("x-content-type-options")).toBe("nosniff");
    expect(res.headers.get("content-security-policy")).toContain("sandbox");

    const many = await a.storage.from("post-media").createSignedUrls([path, `${randomUUID()}/none.jpg`], 3600);
    expect(many.data?.map((d) => d.signedUrl === null)).toEqual([false, true]);

    const token = new URL(data!.signedUrl).searchParams.get("token")!;
    const other = data!.signedUrl.replace("/p.jpg?", "/q.jpg?");
    expect((await fetch(other)).status).toBe(400);

    // The same token format, signed with the server's secret, but already expired.
    const payload = Buffer.from(JSON.stringify({ b: "post-media", p: path, e: Math.floor(Date.now() / 1000) - 1 })).toString("base64url");
    const mac = createHmac("sha256", server.jwtSecret).update(`velmora-storage-url-v1\n${payload}`).digest("base64url");
    const expired = data!.signedUrl.replace(token, `${payload}.${mac}`);
    const gone = await fetch(expired);
    expect(gone.status).toBe(400);
    expect((await gone.json()).message).toMatch(/expired/);
  });

  it("refuses names that try to leave the bucket and content that is not a JPEG", async () => {
    for (const name of ["..%2f..%2fescape.jpg", "a/%2e%2e/%2e%2e/escape.jpg", "a/..%5c..%5cescape.jpg", "a%00b.jpg", "%2fetc%2fpasswd"]) {
      const res = await rawRequest("POST", `/storage/v1/object/post-media/${name}`, Buffer.from(JPEG).toString("latin1"));
      expect(res.status, name).toBe(400);
    }
    const escaped = readdirSync(server.dataDir, { recursive: true }).filter((f) => String(f).endsWith("escape.jpg"));
    expect(escaped).toEqual([]);
    const a = user();
    const html = new Blob(["<html><script>alert(document.cookie)</script>"], { type: "image/jpeg" });
    const refused = await a.storage.from("post-media").upload(`${randomUUID()}/x.jpg`, html);
    expect(refused.error?.message).toMatch(/content/);
    const unknown = await a.storage.from("no-such-bucket").upload("x.jpg", jpegBlob());
    expect(unknown.error?.message).toMatch(/Bucket not found/);
  });
});

describe("marketplace-covers bucket", () => {
  it("serves public links without credentials, inline only for images", async () => {
    const a = user();
    const path = `${a.id}/${randomUUID()}/cover-1.jpg`;
    expect((await a.storage.from("marketplace-covers").upload(path, jpegBlob())).error).toBeNull();
    const url = a.storage.from("marketplace-covers").getPublicUrl(path).data.publicUrl;
    const res = await fetch(url);
    expect(res.status).toBe(200);
    expect(res.headers.get("content-disposition")).toMatch(/^inline/);
    const other = user();
    const foreign = await other.storage.from("marketplace-covers").upload(`${a.id}/x/cover-2.jpg`, jpegBlob());
    expect(foreign.error).not.toBeNull();
  });
});

describe("who may upload where", () => {
  const PDF = new TextEncoder().encode("%PDF-1.7\n% a lesson plan\n");
  const status = (error: unknown) => (error as { status?: number } | null)?.status;
  const directoriesUnder = (dir: string) =>
    (existsSync(dir) ? readdirSync(dir, { recursive: true, withFileTypes: true }) : [])
      .filter((e) => e.isDirectory())
      .map((e) => join(e.parentPath, e.name))
      .sort();

  it("a new account posts only in its own workspace, never under another organization's folders", async () => {
    const other = await teacher();
    const newcomer = await signedUp();
    const intoOther = `${other.folder}/${randomUUID()}.jpg`;
    const refused = await newcomer.storage.from("post-media").upload(intoOther, jpegBlob());
    expect(status(refused.error), "before joining anything").toBe(403);

    const { data: ownOrg, error } = await newcomer.supabase.rpc("create_workspace", { p_name: "My Room" });
    expect(error).toBeNull();
    const { data: ownClass, error: classError } = await newcomer.supabase.rpc("create_class", {
      p_org: ownOrg,
      p_name: "Reading Den",
      p_school_year: "2026-2027",
    });
    expect(classError).toBeNull();
    const own = await newcomer.storage.from("post-media").upload(`${ownOrg}/${ownClass}/${randomUUID()}.jpg`, jpegBlob());
    expect(own.error).toBeNull();
    const stillRefused = await newcomer.storage.from("post-media").upload(intoOther, jpegBlob());
    expect(status(stillRefused.error), "with a workspace of its own").toBe(403);
    const malformed = await newcomer.storage.from("post-media").upload(`${ownOrg}/not-a-class/x.jpg`, jpegBlob());
    expect(status(malformed.error), "a class folder that is not an id").toBe(403);
  });

  it("a seller uploads into their own marketplace folder and nobody else does", async () => {
    const seller = await signedUp();
    const path = `${seller.id}/${randomUUID()}/lesson-plan.pdf`;
    const up = await seller.storage.from("marketplace-files").upload(path, new Blob([PDF], { type: "application/pdf" }));
    expect(up.error).toBeNull();
    const down = await seller.storage.from("marketplace-files").download(path);
    expect(new Uint8Array(await down.data!.arrayBuffer())).toEqual(PDF);

    const other = await signedUp();
    expect((await other.storage.from("marketplace-files").download(path)).error).not.toBeNull();
    const intruder = await other.storage
      .from("marketplace-files")
      .upload(`${seller.id}/${randomUUID()}/other.pdf`, new Blob([PDF], { type: "application/pdf" }));
    expect(status(intruder.error)).toBe(403);
  });

  it("a refused upload leaves no directories behind", async () => {
    const storageDir = join(server.dataDir, "storage");
    const before = directoriesUnder(storageDir);
    const outsider = await signedUp();
    const deep = Array.from({ length: 20 }, (_, i) => `d${i}`).join("/");
    const someoneElse = randomUUID();
    const refused = await outsider.storage.from("marketplace-covers").upload(`${someoneElse}/${randomUUID()}/${deep}/x.jpg`, jpegBlob());
    expect(status(refused.error)).toBe(403);
    expect(directoriesUnder(storageDir)).toEqual(before);
  });
});

describe("large files", () => {
  it("refuses an upload larger than its bucket allows from its declared length, without waiting for the bytes", async () => {
    const url = new URL(server.url);
    const declared = 10485760 + 1024 * 1024; // post-media allows 10 MiB
    const answer = await new Promise<{ status: number; body: string }>((resolve, reject) => {
      const req = request(
        {
          host: url.hostname, port: url.port, method: "POST",
          path: `/storage/v1/object/post-media/${randomUUID()}/big.jpg`,
          headers: {
            apikey: server.publishableKey, authorization: `Bearer ${userToken(randomUUID())}`,
            "content-type": "image/jpeg", "content-length": String(declared),
          },
        },
        (res) => {
          let text = "";
          res.on("data", (d) => (text += d));
          res.on("end", () => {
            req.destroy(); // the rest of the declared body will never come
            resolve({ status: res.statusCode ?? 0, body: text });
          });
        },
      );
      req.on("error", reject);
      // Only the start of the file is ever sent: an answer can only come from the head.
      req.write(Buffer.concat([Buffer.from(JPEG), Buffer.alloc(16 * 1024)]));
    });
    expect(answer.status).toBe(413);
    expect(JSON.parse(answer.body).message).toMatch(/maximum allowed size/);
  });

  it("sends a file of many chunks intact, by the client, by a signed link and its length by HEAD", async () => {
    const a = await teacher();
    const bytes = new Uint8Array(300 * 1024 + 7);
    // A whole JPEG whose image data never holds a marker byte.
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) % 0xff;
    bytes.set(JPEG_HEAD);
    bytes.set([0xff, 0xd9], bytes.length - 2);
    const path = `${a.folder}/${randomUUID()}.jpg`;
    expect((await a.storage.from("post-media").upload(path, new Blob([bytes], { type: "image/jpeg" }))).error).toBeNull();

    const down = await a.storage.from("post-media").download(path);
    expect(new Uint8Array(await down.data!.arrayBuffer())).toEqual(bytes);

    const { data } = await a.storage.from("post-media").createSignedUrl(path, 60);
    const viaLink = await fetch(data!.signedUrl);
    expect(viaLink.headers.get("content-length")).toBe(String(bytes.length));
    expect(new Uint8Array(await viaLink.arrayBuffer())).toEqual(bytes);
    const head = await fetch(data!.signedUrl, { method: "HEAD" });
    expect(head.status).toBe(200);
    expect(head.headers.get("content-length")).toBe(String(bytes.length));
  });
});
