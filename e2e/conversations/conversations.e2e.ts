import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { ROOT } from "../harness";
import { browserSuite, heading, inApplication, screenViolations } from "../suite";

const suite = browserSuite({ shots: "conversations" });
const { freshPage, shot, signUp, confirmEmail, signIn } = suite;

const run = Date.now().toString(36);
const teacher = { name: "Dana Whitfield", email: `dana.${run}@example.org` };
const family = { name: "Jordan Rivera", email: `jordan.${run}@example.net` };

const spanish = JSON.parse(readFileSync(join(ROOT, "packages/shared/src/i18n/locales/es.json"), "utf8")) as Record<string, string>;
const arabic = JSON.parse(readFileSync(join(ROOT, "packages/shared/src/i18n/locales/ar.json"), "utf8")) as Record<string, string>;

let teacherPage: Page;
let familyPage: Page;
let conversationId = "";

const q = (text: string) => text.replaceAll("'", "''");

const userId = (email: string) => suite.server.sql(`select id from auth.users where email = '${email}'`);
const orgOf = (email: string) => suite.server.sql(`select m.org_id from public.memberships m join auth.users u on u.id = m.user_id where u.email = '${email}' order by m.created_at limit 1`);
const studentId = () => suite.server.sql(`select id from public.students where first_name = 'Samuel' and org_id = '${orgOf(teacher.email)}'`);

const composer = (page: Page) => page.getByRole("textbox", { name: "Message" });
const bubbles = (page: Page) => page.getByRole("log");

async function write(page: Page, text: string) {
  await composer(page).fill(text);
  await composer(page).press("Enter");
  await page.waitForFunction(() => (document.querySelector("textarea[aria-label]") as HTMLTextAreaElement | null)?.value === "");
}

async function openConversation(page: Page, rowName: RegExp, title: string) {
  await page.goto(`${suite.server.url}/messages`);
  await heading(page, "Messages");
  await page.getByRole("button", { name: rowName }).click();
  await heading(page, title);
}

const messageCount = () => Number(suite.server.sql(`select count(*) from public.messages where conversation_id = '${conversationId}'`));

describe("a conversation between a teacher and a family", () => {
  it("the teacher starts one about a student, with the family ticked from the start", async () => {
    teacherPage = await freshPage();
    await teacherPage.goto(`${suite.server.url}/sign-up`);
    await signUp(teacherPage, teacher);
    await confirmEmail(teacherPage, teacher.email);
    await heading(teacherPage, "Set up your classroom");
    await teacherPage.getByRole("button", { name: "Create workspace" }).click();
    await inApplication(teacherPage);

    // the roster as the students feature leaves it: a student on the teacher's team, and the family linked
    const org = orgOf(teacher.email);
    suite.server.sql(`insert into public.students (org_id, first_name, last_name, preferred_name) values ('${org}', 'Samuel', 'Lee', 'Sam')`);
    suite.server.sql(`insert into public.student_team (student_id, user_id, org_id, scope) values ('${studentId()}', '${userId(teacher.email)}', '${org}', 'full')`);
    familyPage = await freshPage();
    await familyPage.goto(`${suite.server.url}/sign-up`);
    await signUp(familyPage, family);
    suite.server.sql(`insert into public.memberships (org_id, user_id, role) values ('${org}', '${userId(family.email)}', 'guardian')`);
    suite.server.sql(`insert into public.student_guardians (student_id, user_id, org_id, relationship) values ('${studentId()}', '${userId(family.email)}', '${org}', 'mother')`);
    await confirmEmail(familyPage, family.email);
    await inApplication(familyPage);

    const page = teacherPage;
    await page.goto(`${suite.server.url}/messages`);
    await heading(page, "Messages");
    await page.getByText("No conversations yet").waitFor();
    await page.getByText("Start a private conversation with a student’s family or team.").waitFor();
    await shot(page, "list-empty");
    await page.getByRole("button", { name: "Start a conversation" }).click();
    await heading(page, "New conversation");
    expect(await page.getByRole("button", { name: "Start conversation" }).count()).toBe(0);
    await page.getByRole("radiogroup", { name: "Student" }).getByRole("radio", { name: "Sam L." }).click();
    const jordan = page.getByRole("checkbox", { name: "Jordan Rivera, Mother" });
    await jordan.waitFor();
    expect(await jordan.getAttribute("aria-checked")).toBe("true");
    await shot(page, "new-conversation");
    // nothing ticked, nothing to start
    await jordan.click();
    expect(await page.getByRole("button", { name: "Start conversation" }).getAttribute("aria-disabled")).toBe("true");
    await jordan.press("Space");
    await page.getByRole("button", { name: "Start conversation" }).click();
    await page.getByText("Say hello 👋").waitFor();
    conversationId = new URL(page.url()).pathname.split("/").pop()!;
    expect(suite.server.sql(`select kind || ' ' || count(*) from public.conversations c join public.conversation_members m on m.conversation_id = c.id where c.id = '${conversationId}' group by c.kind`)).toBe("family 2");
    await heading(page, "Jordan Rivera");
    await page.getByText("About Sam").waitFor();
  });

  it("messages go back and forth live between two windows, and the sender sees Seen", async () => {
    const page = teacherPage;
    // only spaces, and Enter that ends an input method's composition, send nothing
    await composer(page).fill("   ");
    await page.getByRole("button", { name: "Send" }).click();
    await composer(page).fill("你好");
    await composer(page).dispatchEvent("keydown", { key: "Enter", keyCode: 229, isComposing: true, bubbles: true });
    expect(messageCount()).toBe(0);
    await composer(page).fill("Hello from school!");
    await composer(page).press("Shift+Enter");
    await composer(page).pressSequentially("Sam had a great day.");
    await composer(page).press("Enter");
    await bubbles(page).getByText("Hello from school!\nSam had a great day.").waitFor();
    expect(messageCount()).toBe(1);

    // the family's list shows it unread, with the teacher as the title
    await familyPage.goto(`${suite.server.url}/messages`);
    const row = familyPage.getByRole("button", { name: /^Dana Whitfield, About Sam · Hello from school!/ });
    await familyPage.getByRole("button", { name: /^Dana Whitfield, About Sam · Hello from school!.*Unread$/s }).waitFor();
    await shot(familyPage, "list-unread");
    await row.click();
    await heading(familyPage, "Dana Whitfield");
    await bubbles(familyPage).getByRole("group", { name: /^Dana Whitfield, / }).waitFor();
    await familyPage.getByText("Dana Whitfield", { exact: true }).first().waitFor();

    // the family read it: the teacher's newest message is marked, without a reload
    await bubbles(page).getByText("Seen").waitFor({ timeout: 20_000 });
    expect(await bubbles(page).getByText("Seen").count()).toBe(1);

    // and the answer arrives in the teacher's open view by itself
    await write(familyPage, "Thank you, that's great to hear.");
    await bubbles(page).getByText("Thank you, that's great to hear.").waitFor();
    await shot(page, "conversation-teacher");
    await shot(familyPage, "conversation-family");
  });

  it("an urgent message carries its banner while written and its badge once sent", async () => {
    const page = teacherPage;
    await page.getByRole("button", { name: "Mark as urgent" }).click();
    await page.getByText("Marked urgent").waitFor();
    await page.getByText("Notifies right away, even outside school hours. For emergencies, always call the school or 911.").waitFor();
    await write(page, "Early pick-up today at 1 pm.");
    await page.getByText("Marked urgent").waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Mark as urgent" }).waitFor();
    await bubbles(familyPage).getByRole("group").filter({ hasText: "Early pick-up" }).getByText("Urgent", { exact: true }).waitFor();
    expect(suite.server.sql(`select urgent from public.messages where body like 'Early pick-up%'`)).toBe("t");
  });

  it("a protected message shows IEP message in the list, opens on press, and every opening is recorded", async () => {
    const page = teacherPage;
    await page.getByRole("button", { name: "Mark as IEP or medical (protected)" }).click();
    await page.getByText("Sending as a protected IEP message").waitFor();
    await page.getByText("It won’t appear in notifications, can’t be forwarded, and every view is recorded.").waitFor();
    await shot(page, "composer-protected");
    await write(page, "Sam met his reading fluency goal: 62 words per minute.");
    await page.getByText("Sending as a protected IEP message").waitFor({ state: "detached" });
    expect(suite.server.sql(`select sensitivity || ':' || body from public.messages where conversation_id = '${conversationId}' order by created_at desc limit 1`)).toBe("iep:");

    const fam = familyPage;
    await fam.goto(`${suite.server.url}/messages`);
    await fam.getByRole("button", { name: /^Dana Whitfield, About Sam · IEP message/ }).waitFor();
    expect(await fam.getByText("62 words per minute").count()).toBe(0);
    await shot(fam, "list-protected");
    await fam.getByRole("button", { name: /^Dana Whitfield, / }).click();
    const closed = bubbles(fam).getByRole("button", { name: /^IEP message/ });
    await closed.waitFor();
    expect(await closed.getAttribute("aria-description")).toBe("Opens this protected message. Opening it is recorded.");
    expect(await fam.getByText("62 words per minute", { exact: false }).count()).toBe(0);
    const openings = () => suite.server.sql(`select count(*) from public.audit_log where action = 'read' and entity_type = 'sensitive_message' and actor_id = '${userId(family.email)}'`);
    expect(openings()).toBe("0");
    await closed.click();
    await bubbles(fam).getByText("Sam met his reading fluency goal: 62 words per minute.").waitFor();
    await bubbles(fam).getByText("IEP · protected").waitFor();
    expect(openings()).toBe("1");
    await shot(fam, "conversation-protected-open");
  });

  it("quiet hours: the family gets the automatic reply, and the teacher's list shows the family's message unread", async () => {
    suite.server.sql(`update public.profiles set quiet_hours = '{"enabled": true, "start": "00:00", "end": "00:00", "timeZone": "UTC", "quietDays": [0,1,2,3,4,5,6]}' where id = '${userId(teacher.email)}'`);
    const page = teacherPage;
    await page.goto(`${suite.server.url}/messages`);
    await heading(page, "Messages");
    await write(familyPage, "Is there homework this weekend?");
    await bubbles(familyPage).getByText(/^Thanks for your message! I'm outside my school hours right now/).waitFor();
    await bubbles(familyPage).getByText(/Automatic reply/).waitFor();
    await shot(familyPage, "conversation-auto-reply");

    await page.reload();
    await heading(page, "Messages");
    const row = page.getByRole("button", { name: /^Jordan Rivera, About Sam · Is there homework this weekend\?.*Unread$/s });
    await row.waitFor();
    await shot(page, "list-after-auto-reply");
    // the reply went out in the teacher's name and moved nothing for them
    expect(suite.server.sql(`select count(*) from public.messages where conversation_id = '${conversationId}' and is_auto_reply and sender_id = '${userId(teacher.email)}'`)).toBe("1");
    await row.click();
    await bubbles(page).getByText("Is there homework this weekend?").waitFor();
    await page.goto(`${suite.server.url}/messages`);
    await page.getByRole("button", { name: /^Jordan Rivera, / }).waitFor();
    expect(await page.getByRole("button", { name: /Unread$/ }).count()).toBe(0);
    suite.server.sql(`update public.profiles set quiet_hours = null where id = '${userId(teacher.email)}'`);
  });

  it("a conversation of 350 messages opens at the newest and marks it read", async () => {
    const org = orgOf(teacher.email);
    const long = suite.server.sql(`insert into public.conversations (org_id, student_id, kind) values ('${org}', '${studentId()}', 'family') returning id`).split("\n")[0]!;
    suite.server.sql(`insert into public.conversation_members (conversation_id, user_id) values ('${long}', '${userId(teacher.email)}'), ('${long}', '${userId(family.email)}')`);
    suite.server.sql(`insert into public.messages (conversation_id, org_id, sender_id, body, source_language, created_at)
                select '${long}', '${org}', '${userId(family.email)}', 'Note ' || n, 'en', now() - interval '1 day' + n * interval '1 minute' from generate_series(1, 350) as n`);
    suite.server.sql(`update public.conversations c set last_message_id = m.id, last_message_at = m.created_at
                  from public.messages m where c.id = '${long}' and m.conversation_id = c.id and m.body = 'Note 350'`);
    const page = teacherPage;
    await page.goto(`${suite.server.url}/conversation/${long}`);
    await bubbles(page).getByText("Note 350", { exact: true }).waitFor();
    expect(await bubbles(page).getByText("Note 51", { exact: true }).count()).toBe(1);
    expect(await bubbles(page).getByText("Note 50", { exact: true }).count()).toBe(0);
    expect(await bubbles(page).getByRole("group").count()).toBe(300);
    await page.waitForFunction(() => {
      const scroller = document.querySelector("[role=log]")?.parentElement;
      return !!scroller && Math.abs(scroller.scrollTop) < 2; // column-reverse: 0 is the bottom
    });
    await shot(page, "conversation-350");
    await expect.poll(() => suite.server.sql(`select last_read_at >= (select max(created_at) from public.messages where conversation_id = '${long}') from public.conversation_members where conversation_id = '${long}' and user_id = '${userId(teacher.email)}'`)).toBe("t");
    // in the list it is the family's newest note, not an earlier one
    await page.goto(`${suite.server.url}/messages`);
    await page.getByRole("button", { name: /^Jordan Rivera, About Sam · Note 350/ }).waitFor();
  });
});

describe("translation", () => {
  it("a Spanish-speaking family reads the teacher's message in Spanish and switches to the original", async () => {
    suite.server.sql(`update public.profiles set preferred_language = 'es' where id = '${userId(family.email)}'`);
    // the translation the server stores after sending, as later readers find it
    suite.server.sql(`insert into public.messages (conversation_id, org_id, sender_id, body, source_language, translations)
                values ('${conversationId}', '${orgOf(teacher.email)}', '${userId(teacher.email)}', 'See you at the conference on Tuesday.', 'en', '{"es": "Nos vemos en la reunión del martes."}')`);
    const fam = familyPage;
    await fam.goto(`${suite.server.url}/conversation/${conversationId}`);
    await bubbles(fam).getByText("Nos vemos en la reunión del martes.").waitFor();
    expect(await bubbles(fam).getByText("See you at the conference on Tuesday.").count()).toBe(0);
    const toOriginal = spanish["Show the original {language} text"]!.replace("{language}", "inglés");
    await shot(fam, "conversation-es");
    // earlier messages of this conversation may also be shown translated by now, so act on this one's bubble
    const bubble = bubbles(fam).getByRole("group").filter({ hasText: /Nos vemos en la reunión del martes\.|See you at the conference on Tuesday\./ });
    await bubble.getByRole("button", { name: toOriginal }).click();
    await bubble.getByText("See you at the conference on Tuesday.").waitFor();
    await bubble.getByRole("button", { name: spanish["Show translation"]! }).click();
    await bubbles(fam).getByText("Nos vemos en la reunión del martes.").waitFor();
    suite.server.sql(`update public.profiles set preferred_language = null where id = '${userId(family.email)}'`);
  });

  it("a message without a stored translation is translated on request and kept for later readers", async () => {
    suite.server.sql(`update public.profiles set preferred_language = 'es' where id = '${userId(family.email)}'`);
    const id = suite.server.sql(`insert into public.messages (conversation_id, org_id, sender_id, body, source_language)
                values ('${conversationId}', '${orgOf(teacher.email)}', '${userId(teacher.email)}', 'The class is reading a new book.', 'en')
                returning id`).split("\n")[0]!;
    const fam = familyPage;
    await fam.goto(`${suite.server.url}/conversation/${conversationId}`);
    // the server's offline translator answers the family's request and stores the result
    await expect.poll(() => suite.server.sql(`select coalesce(translations ->> 'es', '') from public.messages where id = '${id}'`), { timeout: 20_000 }).not.toBe("");
    const spanishText = suite.server.sql(`select translations ->> 'es' from public.messages where id = '${id}'`).trim();
    expect(spanishText).not.toBe("The class is reading a new book.");
    await bubbles(fam).getByText(spanishText, { exact: true }).waitFor();
    const toOriginal = spanish["Show the original {language} text"]!.replace("{language}", "inglés");
    await bubbles(fam).getByRole("group").filter({ hasText: spanishText }).getByRole("button", { name: toOriginal }).click();
    await bubbles(fam).getByText("The class is reading a new book.").waitFor();
    suite.server.sql(`update public.profiles set preferred_language = null where id = '${userId(family.email)}'`);
  });
});

describe("accessibility", () => {
  it.each(["light", "dark"] as const)("the three screens have no violations (%s)", async (scheme) => {
    const page = await freshPage(scheme);
    await signIn(page, teacher.email);
    await inApplication(page);
    for (const [path, title, name] of [
      ["/messages", "Messages", "list"],
      [`/conversation/${conversationId}`, "Jordan Rivera", "conversation"],
      ["/conversation/new", "New conversation", "new"],
    ] as const) {
      await page.goto(suite.server.url + path);
      await heading(page, title);
      await page.getByRole("progressbar").first().waitFor({ state: "detached" });
      if (name === "new") {
        await page.getByRole("radio", { name: "Sam L." }).click();
        await page.getByRole("checkbox", { name: "Jordan Rivera, Mother" }).waitFor();
      }
      if (name === "conversation") await page.getByRole("button", { name: "Mark as IEP or medical (protected)" }).click();
      expect(await screenViolations(page), `${path} ${scheme}`).toEqual([]);
      await shot(page, `${name}-${scheme}`);
      if (scheme === "light") {
        await page.setViewportSize({ width: 400, height: 860 });
        expect(await screenViolations(page), `${path} narrow`).toEqual([]);
        await shot(page, `${name}-narrow`);
        await page.setViewportSize({ width: 1280, height: 900 });
      }
    }
  });

  it("the conversation reads right to left in Arabic", async () => {
    suite.server.sql(`update public.profiles set preferred_language = 'ar' where id = '${userId(family.email)}'`);
    const fam = familyPage;
    await fam.goto(`${suite.server.url}/conversation/${conversationId}`);
    await fam.getByRole("textbox", { name: arabic["Message"]! }).waitFor();
    expect(await fam.evaluate(() => document.documentElement.dir)).toBe("rtl");
    await fam.getByRole("button", { name: arabic["Send"]! }).waitFor();
    expect(await screenViolations(fam)).toEqual([]);
    await shot(fam, "conversation-ar");
    suite.server.sql(`update public.profiles set preferred_language = null where id = '${userId(family.email)}'`);
  });
});
