import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { ROOT } from "../harness";
import { browserSuite, heading, inApplication, PASSWORD, screenViolations } from "../suite";

const suite = browserSuite({ shots: "posts", screenshot: "page" });
const { freshPage, shot, signUp, confirmEmail } = suite;

const run = Date.now().toString(36);
const teacher = { name: "Dana Whitfield", email: `dana.${run}@example.org` };
const family = { name: "Lucía Herrera", email: `lucia.${run}@example.net` };

const table = (code: string) => JSON.parse(readFileSync(join(ROOT, `packages/shared/src/i18n/locales/${code}.json`), "utf8")) as Record<string, string>;
const spanish = table("es");
const arabic = table("ar");

let teacherPage: Page;
let familyPage: Page;
let org = "";
let classId = "";

const userId = (email: string) => suite.server.sql(`select id from auth.users where email = '${email}'`);
const studentId = (first: string) => suite.server.sql(`select id from public.students where first_name = '${first}' and org_id = '${org}'`);
const setLanguage = (email: string, code: string | null) => suite.server.sql(`update public.profiles set preferred_language = ${code ? `'${code}'` : "null"} where id = '${userId(email)}'`);

/** A JPEG drawn by the browser itself: a coloured field with a circle, no people. */
async function jpeg(page: Page, width: number, height: number, colour: string): Promise<Buffer> {
  const base64 = await page.evaluate(
    async ([w, h, c]) => {
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext("2d")!;
      g.fillStyle = c;
      g.fillRect(0, 0, w, h);
      g.fillStyle = "#ffffff";
      g.beginPath();
      g.arc(w / 2, h / 2, Math.min(w, h) / 4, 0, Math.PI * 2);
      g.fill();
      const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), "image/jpeg", 0.9));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = "";
      for (const b of bytes) text += String.fromCharCode(b);
      return btoa(text);
    },
    [width, height, colour] as const,
  );
  return Buffer.from(base64, "base64");
}

const sendButton = (page: Page, name: string | RegExp) => page.getByRole("button", { name });
const disabled = async (page: Page, name: string | RegExp) => (await sendButton(page, name).getAttribute("aria-disabled")) === "true";
const card = (page: Page, text: string) => page.locator("[data-post-id]").filter({ hasText: text });
// A family reads a post in its own language once the server has translated it, so a card is
// found by the post's id where the text may have changed under the test.
const postId = (body: string) => suite.server.sql(`select id from public.posts where body = '${body}'`);
const cardOf = (page: Page, id: string) => page.locator(`[data-post-id="${id}"]`);

async function openComposer(page: Page) {
  await page.goto(`${suite.server.url}/post/new`);
  await heading(page, "New update");
  await page.getByRole("checkbox", { name: "Ava" }).waitFor();
}

describe("class updates between a teacher and a family", () => {
  it("a teacher's photos of a child without consent are stopped from going to the whole class", async () => {
    teacherPage = await freshPage();
    await teacherPage.goto(`${suite.server.url}/sign-up`);
    await signUp(teacherPage, teacher);
    await confirmEmail(teacherPage, teacher.email);
    await heading(teacherPage, "Set up your classroom");
    await teacherPage.getByRole("button", { name: "Create workspace" }).click();
    await inApplication(teacherPage);

    // the class as the roster leaves it: Ava's family said yes to photos, Ben's said no
    org = suite.server.sql(`select m.org_id from public.memberships m join auth.users u on u.id = m.user_id where u.email = '${teacher.email}'`);
    classId = suite.server.sql(`insert into public.classes (org_id, name, school_year) values ('${org}', 'Room 12', '2026-2027') returning id`).split("\n")[0]!;
    suite.server.sql(`insert into public.class_staff (class_id, user_id) values ('${classId}', '${userId(teacher.email)}')`);
    suite.server.sql(`insert into public.students (org_id, first_name, last_name, media_consent) values ('${org}', 'Ava', 'Lopez', 'granted'), ('${org}', 'Ben', 'Okafor', 'denied')`);
    suite.server.sql(`insert into public.class_enrollments (class_id, student_id, org_id) select '${classId}', id, org_id from public.students where org_id = '${org}'`);
    suite.server.sql(`insert into public.student_team (student_id, user_id, org_id, scope) select id, '${userId(teacher.email)}', org_id, 'full' from public.students where org_id = '${org}'`);

    const page = teacherPage;
    await page.goto(`${suite.server.url}/`);
    await page.getByText("Share your first update").waitFor();
    await page.getByRole("button", { name: "Post an update" }).click();
    await heading(page, "New update");
    await page.getByRole("checkbox", { name: "Ava" }).waitFor();
    await page.getByRole("checkbox", { name: "Ben, no photo consent" }).waitFor();

    await page.locator('input[type="file"]').setInputFiles([
      { name: "garden.jpg", mimeType: "image/jpeg", buffer: await jpeg(page, 3000, 2000, "#2a9d8f") },
      { name: "paint.jpg", mimeType: "image/jpeg", buffer: await jpeg(page, 800, 1200, "#e76f51") },
    ]);
    await page.getByRole("img", { name: "Photo 2" }).waitFor();
    await page.getByText("Tag every student in the photos").waitFor();
    // photos to the class with nobody tagged: held back without a banner until someone is tagged
    expect(await disabled(page, "Post to class")).toBe(true);
    await page.getByRole("textbox", { name: "Message" }).fill("We planted tomatoes in the school garden today.");
    await page.getByRole("checkbox", { name: "Ava" }).click();
    await page.getByRole("checkbox", { name: "Ben, no photo consent" }).click();
    await page.getByText("Can’t share these photos with the whole class").waitFor();
    await page.getByText("Ben doesn’t have photo consent. Switch to “Only tagged students’ families” to send privately.").waitFor();
    expect(await disabled(page, "Post to class")).toBe(true);
    await shot(page, "composer-consent");

    // privately, two families would still see each other's photos
    await page.getByRole("button", { name: "Send privately instead" }).click();
    await page.getByText("Every tagged family sees all of these photos").waitFor();
    expect(await disabled(page, "Send to 2 families")).toBe(true);
    expect(suite.server.sql(`select count(*) from public.posts where org_id = '${org}'`)).toBe("0");
  });

  it("tagged correctly, the update goes out with its photos prepared and in order", async () => {
    const page = teacherPage;
    await page.getByRole("radio", { name: "Every family in the class" }).click();
    await page.getByRole("checkbox", { name: "Ben, no photo consent" }).click();
    await page.getByText("Can’t share these photos with the whole class").waitFor({ state: "detached" });
    await page.getByRole("switch", { name: "Require acknowledgement" }).click();
    await sendButton(page, "Post to class").click();
    await heading(page, "Home");
    await card(page, "We planted tomatoes").waitFor();

    const post = suite.server.sql(`select id || ' ' || audience || ' ' || require_ack || ' ' || no_students_pictured from public.posts where org_id = '${org}'`);
    const [postId, audience, ack, nobody] = post.split(" ");
    expect([audience, ack, nobody]).toEqual(["class", "true", "false"]);
    expect(suite.server.sql(`select string_agg(position || ':' || width || 'x' || height, ' ' order by position) from public.post_media where post_id = '${postId}'`)).toBe("0:2048x1365 1:800x1200");
    expect(suite.server.sql(`select count(*) from public.post_media where post_id = '${postId}' and storage_path like '${org}/${classId}/%.jpg'`)).toBe("2");
    expect(suite.server.sql(`select string_agg(s.first_name, ',') from public.post_tags t join public.students s on s.id = t.student_id where t.post_id = '${postId}'`)).toBe("Ava");
    await shot(page, "feed-teacher");
  });

  it("the family reads it in Spanish, acknowledges it, reacts and takes the reaction back", async () => {
    familyPage = await freshPage();
    await familyPage.goto(`${suite.server.url}/sign-up`);
    await signUp(familyPage, family);
    suite.server.sql(`insert into public.memberships (org_id, user_id, role) values ('${org}', '${userId(family.email)}', 'guardian')`);
    suite.server.sql(`insert into public.student_guardians (student_id, user_id, org_id, relationship) values ('${studentId("Ava")}', '${userId(family.email)}', '${org}', 'mother')`);
    setLanguage(family.email, "es");
    // the translation the server stores for later readers once a post is out
    suite.server.sql(`update public.posts set source_language = 'en', translations = '{"es": "Hoy plantamos tomates en el huerto escolar."}' where org_id = '${org}'`);
    await confirmEmail(familyPage, family.email);
    await inApplication(familyPage);

    const page = familyPage;
    await page.goto(`${suite.server.url}/`);
    const post = card(page, "Hoy plantamos tomates en el huerto escolar.");
    await post.waitFor();
    await post.getByText(spanish["Class update"]!).waitFor();
    // seen as soon as the feed shows it
    await expect.poll(() => suite.server.sql(`select count(*) from public.post_views where user_id = '${userId(family.email)}'`), { timeout: 10_000 }).toBe("1");

    await post.getByRole("button", { name: spanish["I’ve read this"]! }).click();
    await post.getByText(spanish["You acknowledged this"]!).waitFor();
    expect(suite.server.sql(`select count(*) from public.post_acknowledgements where user_id = '${userId(family.email)}'`)).toBe("1");

    // a family sees all five reactions; its own is marked and counted
    const react = (emoji: string, count?: number) => post.getByRole("button", { name: spanish["React {emoji}"]!.replace("{emoji}", emoji) + (count ? `, ${count}` : ""), exact: true });
    expect(await post.getByRole("button", { name: /🎉|❤️|👍|😊|👏/ }).count()).toBe(5);
    await react("🎉").click();
    await react("🎉", 1).waitFor();
    expect(await react("🎉", 1).getAttribute("aria-pressed")).toBe("true");
    await react("❤️").click();
    await react("❤️", 1).waitFor();
    await react("❤️", 1).click();
    await react("❤️").waitFor();
    expect(suite.server.sql(`select string_agg(emoji, ',') from public.post_reactions where user_id = '${userId(family.email)}'`)).toBe("🎉");
    await shot(page, "feed-family-es");

    // a tile opens the full photo; the keys step through and close the viewer
    await post.getByRole("button", { name: spanish["Classroom photo"]! }).first().click();
    const viewer = page.getByRole("dialog", { name: spanish["Photo {n} of {count}"]!.replace("{n}", "1").replace("{count}", "2") });
    await viewer.waitFor();
    await expect.poll(() => viewer.getByRole("img").evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(2048);
    await page.keyboard.press("ArrowRight");
    await page.getByRole("dialog", { name: spanish["Photo {n} of {count}"]!.replace("{n}", "2").replace("{count}", "2") }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
  });

  it("the teacher sees who acknowledged, how many families saw it, and only the reactions used", async () => {
    const page = teacherPage;
    await page.reload();
    const post = card(page, "We planted tomatoes");
    await post.getByText("1 family has acknowledged").waitFor();
    await post.getByText("Seen by 1 of 1 family").waitFor();
    await post.getByRole("button", { name: "React 🎉, 1" }).waitFor();
    expect(await post.getByRole("button", { name: /^React / }).count()).toBe(1);
  });

  it("a post scheduled ahead stays with its author until its time, then reaches the family", async () => {
    const page = teacherPage;
    await openComposer(page);
    await page.getByRole("textbox", { name: "Message" }).fill("Picture day is on Friday.");
    await page.getByRole("switch", { name: "Send later" }).click();
    // a time a minute and a half ahead is too soon
    const soon = new Date(Date.now() + 90_000);
    const pad = (n: number) => String(n).padStart(2, "0");
    await page.getByLabel("Send at", { exact: true }).fill(`${soon.getFullYear()}-${pad(soon.getMonth() + 1)}-${pad(soon.getDate())}`);
    await page.getByLabel("Send at, time").fill(`${pad(soon.getHours())}:${pad(soon.getMinutes())}`);
    await sendButton(page, /^Schedule for /).click();
    await page.getByText("Pick a time at least a few minutes from now.").waitFor();
    expect(suite.server.sql(`select count(*) from public.posts where body like 'Picture day%'`)).toBe("0");

    // tomorrow morning, as proposed
    const later = new Date(Date.now() + 86_400_000);
    await page.getByLabel("Send at", { exact: true }).fill(`${later.getFullYear()}-${pad(later.getMonth() + 1)}-${pad(later.getDate())}`);
    await page.getByLabel("Send at, time").fill("07:30");
    await sendButton(page, /^Schedule for /).click();
    await heading(page, "Home");
    const scheduled = page.getByRole("heading", { name: "Scheduled" });
    await scheduled.waitFor();
    await page.getByText("Picture day is on Friday.").waitFor();
    expect(await card(page, "Picture day").count()).toBe(0);
    await shot(page, "scheduled-card");

    await familyPage.reload();
    await card(familyPage, "Hoy plantamos tomates").waitFor();
    expect(await card(familyPage, "Picture day").count()).toBe(0);

    // its time comes
    suite.server.sql(`update public.posts set published_at = now() - interval '1 second' where body like 'Picture day%'`);
    await familyPage.reload();
    await cardOf(familyPage, postId("Picture day is on Friday.")).waitFor();
  });

  it("a cancelled scheduled post leaves the Scheduled card and never reaches a feed", async () => {
    const page = teacherPage;
    await openComposer(page);
    await page.getByRole("textbox", { name: "Message" }).fill("Bake sale next week.");
    await page.getByRole("switch", { name: "Send later" }).click();
    await sendButton(page, /^Schedule for /).click();
    await heading(page, "Home");
    const cancel = page.getByRole("button", { name: /^Cancel the update scheduled for / });
    await cancel.waitFor();
    await cancel.click();
    await page.getByRole("heading", { name: "Scheduled" }).waitFor({ state: "detached" });
    expect(suite.server.sql(`select deleted_at is not null from public.posts where body = 'Bake sale next week.'`)).toBe("t");
    suite.server.sql(`update public.posts set published_at = now() - interval '1 second' where body = 'Bake sale next week.'`);
    await familyPage.reload();
    await cardOf(familyPage, postId("Picture day is on Friday.")).waitFor();
    expect(await cardOf(familyPage, postId("Bake sale next week.")).count()).toBe(0);
  });
});

describe("a send the server refuses", () => {
  it("shows the refusal's text and keeps everything written", async () => {
    const page = teacherPage;
    await openComposer(page);
    await page.getByRole("radio", { name: "Announcement" }).click();
    await page.getByRole("textbox", { name: "Title (optional)" }).fill("Field trip");
    await page.getByRole("textbox", { name: "Message" }).fill("The zoo trip moves to Thursday.");
    // the class is archived while the teacher writes
    suite.server.sql(`update public.classes set archived_at = now() where id = '${classId}'`);
    try {
      await sendButton(page, "Post to class").click();
      await page.getByText("You can post updates only to classes you teach or support.").waitFor();
      await heading(page, "New update");
      expect(await page.getByRole("textbox", { name: "Message" }).inputValue()).toBe("The zoo trip moves to Thursday.");
      expect(await page.getByRole("textbox", { name: "Title (optional)" }).inputValue()).toBe("Field trip");
      expect(suite.server.sql(`select count(*) from public.posts where body like 'The zoo trip%'`)).toBe("0");
    } finally {
      suite.server.sql(`update public.classes set archived_at = null where id = '${classId}'`);
    }
    await sendButton(page, "Post to class").click();
    await heading(page, "Home");
    await card(page, "The zoo trip moves to Thursday.").getByRole("heading", { name: "Field trip" }).waitFor();
  });
});

describe("accessibility", () => {
  it.each(["light", "dark"] as const)("the composer and the feed have no violations (%s)", async (scheme) => {
    const page = await freshPage(scheme);
    await page.goto(`${suite.server.url}/sign-in`);
    await page.getByLabel("Email", { exact: true }).fill(teacher.email);
    await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
    await page.getByRole("button", { name: "Sign in" }).click();
    await inApplication(page);
    await card(page, "We planted tomatoes").waitFor();
    expect(await screenViolations(page)).toEqual([]);
    await openComposer(page);
    await page.getByRole("checkbox", { name: "Ben, no photo consent" }).click();
    await page.locator('input[type="file"]').setInputFiles([{ name: "sky.jpg", mimeType: "image/jpeg", buffer: await jpeg(page, 640, 480, "#457b9d") }]);
    await page.getByText("Can’t share these photos with the whole class").waitFor();
    await page.getByRole("switch", { name: "Send later" }).click();
    expect(await screenViolations(page)).toEqual([]);
    await shot(page, `composer-${scheme}`);
  });

  it("the family's feed in Arabic reads right to left without violations", async () => {
    setLanguage(family.email, "ar");
    const page = familyPage;
    await page.reload();
    await page.getByText(arabic["You acknowledged this"]!).waitFor();
    expect(await page.evaluate(() => document.documentElement.dir)).toBe("rtl");
    expect(await screenViolations(page)).toEqual([]);
    await shot(page, "feed-family-ar");
    setLanguage(family.email, null);
  });
});
