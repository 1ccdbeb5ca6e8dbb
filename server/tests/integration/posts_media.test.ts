// Class-update photos through the client library, on a server of this file's own: what an
// upload to post-media stores (never a location), what it refuses, and the reduced copies the
// feed loads, which reach only those who may read the post.
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { signToken } from "./helpers.ts";
import { launchServer, type OwnServer } from "./own_server.ts";

const run = promisify(execFile);

const ids = {
  org: "c0000000-0000-4000-8000-000000000001",
  room: "c0000000-0000-4000-8000-000000000002",
  otherRoom: "c0000000-0000-4000-8000-000000000003",
  student: "c0000000-0000-4000-8000-000000000004",
  otherStudent: "c0000000-0000-4000-8000-000000000005",
  teacher: "c0000000-0000-4000-8000-000000000011",
  parent: "c0000000-0000-4000-8000-000000000012",
  otherParent: "c0000000-0000-4000-8000-000000000013",
};
const folder = `${ids.org}/${ids.room}`;

// A teacher of Room 4 with a student whose parent reads its posts; the parent of a student of
// another class in the same school reads none of them.
const fixture = `
insert into auth.users (id, email, raw_user_meta_data) values
  ('${ids.teacher}', 'tess@school.example', '{"full_name": "Tess Teacher"}'),
  ('${ids.parent}', 'pat@home.example', '{"full_name": "Pat Parent"}'),
  ('${ids.otherParent}', 'olga@home.example', '{"full_name": "Olga Other"}');
insert into public.organizations (id, name, kind, email_domains)
  values ('${ids.org}', 'Cedar School', 'school', '{school.example}');
insert into public.memberships (org_id, user_id, role) values
  ('${ids.org}', '${ids.teacher}', 'case_manager'), ('${ids.org}', '${ids.parent}', 'guardian'),
  ('${ids.org}', '${ids.otherParent}', 'guardian');
insert into public.classes (id, org_id, name, school_year) values
  ('${ids.room}', '${ids.org}', 'Room 4', '2026-2027'), ('${ids.otherRoom}', '${ids.org}', 'Room 5', '2026-2027');
insert into public.class_staff (class_id, user_id) values ('${ids.room}', '${ids.teacher}');
insert into public.students (id, org_id, first_name, last_name, grade) values
  ('${ids.student}', '${ids.org}', 'Ivy', 'Cedar', '1'), ('${ids.otherStudent}', '${ids.org}', 'Oz', 'Cedar', '2');
insert into public.class_enrollments (class_id, student_id) values
  ('${ids.room}', '${ids.student}'), ('${ids.otherRoom}', '${ids.otherStudent}');
insert into public.student_guardians (student_id, user_id) values
  ('${ids.student}', '${ids.parent}'), ('${ids.otherStudent}', '${ids.otherParent}');
`;

let srv: OwnServer;
let work: string;

async function psql(sql: string): Promise<string> {
  const { stdout } = await run("psql", ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", srv.socketDir, "-U", "postgres", "-d", "postgres", "-c", sql]);
  return stdout.trim();
}

function as(user: string): SupabaseClient {
  const now = Math.floor(Date.now() / 1000);
  // a token without a sign-in session: only the server's secret makes one
  const token = signToken({ sub: user, role: "authenticated", aud: "authenticated", iat: now, exp: now + 3600, aal: "aal1" }, srv.jwtSecret);
  return createClient(srv.url, srv.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    global: { headers: { Authorization: `Bearer ${token}` } },
  });
}

/** A JPEG drawn by libvips' command line, without metadata of its own. */
async function plainJpeg(width: number, height: number): Promise<Buffer> {
  const file = join(work, `${randomUUID()}.jpg`);
  await run("vips", ["black", `${file}[strip,Q=80]`, String(width), String(height), "--bands", "3"]);
  return readFileSync(file);
}

function segment(marker: number, payload: Buffer): Buffer {
  const head = Buffer.from([0xff, marker, 0, 0]);
  head.writeUInt16BE(payload.length + 2, 2);
  return Buffer.concat([head, payload]);
}

/** EXIF whose first directory points to a GPS directory holding a latitude reference. */
function exifWithGps(): Buffer {
  const tiff = Buffer.alloc(44);
  tiff.write("MM\0*", 0, "latin1");
  tiff.writeUInt32BE(8, 4); // first directory
  tiff.writeUInt16BE(1, 8); // one entry: the GPS directory's offset
  tiff.writeUInt16BE(0x8825, 10);
  tiff.writeUInt16BE(4, 12);
  tiff.writeUInt32BE(1, 14);
  tiff.writeUInt32BE(26, 18);
  tiff.writeUInt32BE(0, 22);
  tiff.writeUInt16BE(1, 26); // GPS directory: GPSLatitudeRef = "N"
  tiff.writeUInt16BE(0x0001, 28);
  tiff.writeUInt16BE(2, 30);
  tiff.writeUInt32BE(2, 32);
  tiff.write("N\0", 36, "latin1");
  tiff.writeUInt32BE(0, 40);
  return segment(0xe1, Buffer.concat([Buffer.from("Exif\0\0", "latin1"), tiff]));
}

/** `jpeg` with metadata segments put in right after its start marker. */
function withMetadata(jpeg: Buffer): Buffer {
  return Buffer.concat([
    jpeg.subarray(0, 2),
    exifWithGps(),
    segment(0xe1, Buffer.from('http://ns.adobe.com/xap/1.0/\0<x:xmpmeta><exif:GPSLatitude>48,51.4N</exif:GPSLatitude></x:xmpmeta>', "latin1")),
    segment(0xfe, Buffer.from("Taken at 12 Elm Street", "latin1")),
    jpeg.subarray(2),
  ]);
}

/** The frame size of a JPEG, from its SOF segment. */
function jpegSize(bytes: Buffer): { width: number; height: number } {
  let at = 2;
  while (at + 4 <= bytes.length) {
    const marker = bytes[at + 1]!;
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    at += 2 + length;
  }
  throw new Error("no frame header");
}

async function upload(user: string, bytes: Buffer, contentType = "image/jpeg", path = `${folder}/${randomUUID()}.jpg`) {
  const { data, error } = await as(user).storage.from("post-media").upload(path, bytes, { contentType, upsert: false });
  return { path, data, error: error as (Error & { statusCode?: string }) | null };
}

async function stored(path: string): Promise<Buffer | null> {
  const { data } = await as(ids.teacher).storage.from("post-media").download(path);
  return data ? Buffer.from(await data.arrayBuffer()) : null;
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "velmora-photos-"));
  srv = await launchServer();
  await psql(fixture);
});
afterAll(async () => {
  await srv?.stop();
  rmSync(work, { recursive: true, force: true });
});

describe("uploads to post-media", () => {
  it("stores a photo without its EXIF, GPS, XMP and comments, pixels untouched", async () => {
    const plain = await plainJpeg(320, 240);
    const sent = withMetadata(plain);
    expect(sent.includes("GPSLatitude")).toBe(true);
    const { path, error } = await upload(ids.teacher, sent);
    expect(error).toBeNull();
    const kept = await stored(path);
    expect(kept).not.toBeNull();
    for (const marker of ["Exif", "GPS", "xmpmeta", "Elm Street"]) expect(kept!.includes(marker), marker).toBe(false);
    // What remains is byte for byte the picture as it was before the metadata went in.
    expect(kept!.equals(plain)).toBe(true);
  });

  it("refuses what is not one whole JPEG within the size limit, and stores nothing", async () => {
    const plain = await plainJpeg(64, 48);
    // A frame header claiming 10000 × 5001 pixels, with hardly any data behind it: refused
    // from the header, never decoded.
    const huge = Buffer.concat([Buffer.from([0xff, 0xd8]), segment(0xc0, Buffer.from([8, 0x13, 0x89, 0x27, 0x10, 1, 1, 0x11, 0])), segment(0xda, Buffer.from([1, 1, 0, 0, 0x3f, 0])), Buffer.from([0, 0xff, 0xd9])]);
    const png = Buffer.from("89504e470d0a1a0a0000000d4948445200000001000000010806000000", "hex");
    const cases: [string, Buffer, string, string, RegExp][] = [
      ["a PNG declared as a JPEG", png, "image/jpeg", "415", /Only JPEG photos/],
      ["an HTML page declared as a JPEG", Buffer.from("<!doctype html><script>alert(1)</script>"), "image/jpeg", "415", /Only JPEG photos/],
      ["a JPEG cut in half", plain.subarray(0, plain.length >> 1), "image/jpeg", "400", /damaged or incomplete/],
      ["a 50-megapixel frame", huge, "image/jpeg", "413", /10000 × 5001 pixels/],
    ];
    for (const [why, bytes, type, status, message] of cases) {
      const { path, error } = await upload(ids.teacher, bytes, type);
      expect(error, why).not.toBeNull();
      expect(String(error!.statusCode), why).toBe(status);
      expect(error!.message, why).toMatch(message);
      expect(await psql(`select count(*) from storage.objects where name = '${path}'`), why).toBe("0");
    }
  });
});

describe("renditions for the feed", () => {
  let photo: string;
  let stray: string;
  beforeAll(async () => {
    photo = (await upload(ids.teacher, await plainJpeg(2048, 1536))).path;
    stray = (await upload(ids.teacher, await plainJpeg(100, 100))).path;
    const { error } = await as(ids.teacher).rpc("create_post", {
      p_class: ids.room, p_kind: "update", p_body: "Painting day", p_audience: "class",
      p_tagged: [], p_media: [{ path: photo, mime: "image/jpeg", width: 2048, height: 1536 }],
      p_require_ack: false, p_no_students_pictured: true,
    });
    expect(error).toBeNull();
  });

  const reduced = { transform: { width: 640, height: 640, resize: "contain" as const } };

  it("serves a reader a copy about 640 pixels on the long side, the same bytes again from the cache", async () => {
    const { data, error } = await as(ids.parent).storage.from("post-media").createSignedUrl(photo, 3600, reduced);
    expect(error).toBeNull();
    expect(data!.signedUrl).toContain("/storage/v1/render/image/sign/post-media/");
    const first = await fetch(data!.signedUrl);
    expect(first.status).toBe(200);
    expect(first.headers.get("content-type")).toBe("image/jpeg");
    const bytes = Buffer.from(await first.arrayBuffer());
    expect(jpegSize(bytes)).toEqual({ width: 640, height: 480 });
    const again = Buffer.from(await (await fetch(data!.signedUrl)).arrayBuffer());
    expect(again.equals(bytes)).toBe(true);
    // Opening the photo loads the original.
    const [full] = (await as(ids.parent).storage.from("post-media").createSignedUrls([photo], 3600)).data!;
    expect(jpegSize(Buffer.from(await (await fetch(full!.signedUrl!)).arrayBuffer()))).toEqual({ width: 2048, height: 1536 });
  });

  it("refuses a reader who may not read the post, and links turned to another object or kind", async () => {
    const outsider = await as(ids.otherParent).storage.from("post-media").createSignedUrl(photo, 3600, reduced);
    expect(outsider.data).toBeNull();
    expect(outsider.error).not.toBeNull();

    const link = (await as(ids.parent).storage.from("post-media").createSignedUrl(photo, 3600, reduced)).data!.signedUrl;
    const original = (await as(ids.parent).storage.from("post-media").createSignedUrl(photo, 3600)).data!.signedUrl;
    const token = (url: string) => new URL(url).searchParams.get("token")!;
    const base = `${srv.url}/storage/v1`;
    const cases: [string, string][] = [
      ["a rendition's token on another photo", `${base}/render/image/sign/post-media/${stray}?token=${token(link)}`],
      ["a rendition's token for the original", `${base}/object/sign/post-media/${photo}?token=${token(link)}`],
      ["an original's token for a rendition", `${base}/render/image/sign/post-media/${photo}?token=${token(original)}`],
      ["no token", `${base}/render/image/sign/post-media/${photo}`],
    ];
    for (const [why, url] of cases) expect((await fetch(url)).status, why).toBe(400);
  });

  it("makes renditions only of photos and within sane sizes", async () => {
    const teacher = as(ids.teacher).storage.from("post-media");
    expect((await teacher.createSignedUrl(photo, 60, { transform: { width: 100000 } })).error?.message).toMatch(/between 1 and/);
    expect((await teacher.createSignedUrl(photo, 60, { transform: { width: 320, resize: "stretch" as "fill" } })).error?.message).toMatch(/cover, contain or fill/);
  });
});
