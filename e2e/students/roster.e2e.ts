import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { browserSuite, heading, inApplication, PASSWORD, screenViolations } from "../suite";

const suite = browserSuite({ shots: "students", screenshot: "stretched", clipboard: true });
const { freshPage, shot, signUp, confirmEmail } = suite;

const run = Date.now().toString(36);
const teacher = { name: "Dana Whitfield", email: `dana.${run}@example.org` };
const family = { name: "Jordan Rivera", email: `jordan.${run}@example.net` };
const colleague = { name: "Casey Nguyen", email: `casey.${run}@example.org` };

let teacherPage: Page;
let familyPage: Page;

const userId = (email: string) => suite.server.sql(`select id from auth.users where email = '${email}'`);
const orgOf = (email: string) => suite.server.sql(`select m.org_id from public.memberships m join auth.users u on u.id = m.user_id where u.email = '${email}' order by m.created_at limit 1`);
const studentId = (first: string) => suite.server.sql(`select id from public.students where first_name = '${first}' and org_id = '${orgOf(teacher.email)}'`);

/** The first names of the students this page's signed-in user may read, asked with their own session. */
async function studentsSeenBy(page: Page): Promise<string[]> {
  return page.evaluate(
    async ({ url, key }) => {
      const stored = Object.keys(localStorage).find((k) => k.startsWith("sb-") && k.endsWith("-auth-token"));
      const token = (JSON.parse(localStorage.getItem(stored ?? "") ?? "{}") as { access_token?: string }).access_token;
      const res = await fetch(`${url}/rest/v1/students?select=first_name&order=first_name`, { headers: { apikey: key, authorization: `Bearer ${token}` } });
      if (!res.ok) throw new Error(`students read: ${res.status}`);
      return ((await res.json()) as { first_name: string }[]).map((s) => s.first_name);
    },
    { url: suite.server.url, key: suite.server.publishableKey },
  );
}

/** The roster through its tab when the tab bar is on screen (a record has none), else by address. */
async function openRoster(page: Page) {
  const tab = page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Students" });
  if (await tab.count()) await tab.click();
  else await page.goto(`${suite.server.url}/students`);
  await heading(page, "Students");
}

async function openRecord(page: Page, name: string) {
  await page.goto(`${suite.server.url}/students`);
  await heading(page, "Students");
  await page.getByRole("button", { name: new RegExp(`^${name},`) }).click();
  await heading(page, name);
}

/** Confirms a dialog by its title with its confirm button and waits for it to close. */
async function confirmDialog(page: Page, title: string, button: string) {
  const dialog = page.getByRole("alertdialog", { name: title });
  await dialog.getByRole("button", { name: button }).click();
  await dialog.waitFor({ state: "detached" });
}

describe("the roster", () => {
  it('a teacher with no class adds a first student (and with it "My class"), then another with Save & add another', async () => {
    teacherPage = await freshPage();
    const page = teacherPage;
    await page.goto(`${suite.server.url}/sign-up`);
    await signUp(page, teacher);
    await confirmEmail(page, teacher.email);
    await heading(page, "Set up your classroom");
    await page.getByRole("button", { name: "Create workspace" }).click();
    await inApplication(page);

    await openRoster(page);
    await page.getByText("Your roster is empty").waitFor();
    await shot(page, "roster-empty");
    await page.getByRole("button", { name: "Add your first student" }).click();
    await heading(page, "Add a student");
    expect(new URL(page.url()).pathname).toBe("/student/new");
    await page.getByLabel("Class name").waitFor();
    expect(await page.getByRole("radiogroup", { name: "Class" }).count()).toBe(0);

    // nothing is sent while the names are missing
    await page.getByRole("button", { name: "Save student" }).click();
    expect(await page.getByRole("alert").count()).toBe(2);
    expect(suite.server.sql(`select count(*) from public.classes where org_id = '${orgOf(teacher.email)}'`)).toBe("0");
    await shot(page, "add-student-errors");

    await page.getByLabel("First name").fill("Samuel");
    await page.getByLabel("Last name").fill("Lee");
    await page.getByLabel("Preferred name (optional)").fill("Sam");
    await page.getByLabel("Grade (optional)").fill("3");
    await page.getByRole("radio", { name: "Consent given" }).click();
    await page.getByRole("button", { name: "Save & add another" }).click();
    await page.waitForFunction(() => (document.querySelector("input[aria-label='First name']") as HTMLInputElement | null)?.value === "");
    expect(await page.getByRole("radio", { name: "Not sure yet" }).getAttribute("aria-checked")).toBe("true");
    expect(await page.getByLabel("Preferred name (optional)").inputValue()).toBe("");
    const year = new Date().getMonth() >= 6 ? `${new Date().getFullYear()}-${new Date().getFullYear() + 1}` : `${new Date().getFullYear() - 1}-${new Date().getFullYear()}`;
    expect(suite.server.sql(`select name || ' ' || school_year from public.classes where org_id = '${orgOf(teacher.email)}'`)).toBe(`My class ${year}`);

    // with one class there is nothing to choose
    await page.getByLabel("Class name").waitFor({ state: "detached" });
    expect(await page.getByRole("radiogroup", { name: "Class" }).count()).toBe(0);
    await page.getByLabel("First name").fill("Maya");
    await page.getByLabel("Last name").fill("Ortiz");
    await page.getByRole("button", { name: "Save student" }).click();
    await heading(page, "Maya Ortiz");
    expect(new URL(page.url()).pathname).toBe(`/student/${studentId("Maya")}`);

    expect(
      suite.server.sql(`select string_agg(s.first_name || ':' || coalesce(s.preferred_name, '-') || ':' || coalesce(s.grade, '-') || ':' || s.media_consent || ':' || c.name || ':' || t.scope, ' ' order by s.first_name)
                    from public.students s join public.class_enrollments e on e.student_id = s.id join public.classes c on c.id = e.class_id
                    join public.student_team t on t.student_id = s.id and t.user_id = '${userId(teacher.email)}'`),
    ).toBe("Maya:-:-:unknown:My class:full Samuel:Sam:3:granted:My class:full");

    await openRoster(page);
    await page.getByText("2 on your roster").waitFor();
    await page.getByRole("button", { name: "Sam Lee, Grade 3 · No family connected yet" }).waitFor();
    // consent unknown is flagged, consent given is not
    await page
      .getByRole("button", { name: /^Maya Ortiz, No family connected yet/ })
      .getByText("Photo consent?")
      .waitFor();
    expect(
      await page
        .getByRole("button", { name: /^Sam Lee,/ })
        .getByText(/Photo consent|No photos/)
        .count(),
    ).toBe(0);
    expect(await page.getByRole("radiogroup", { name: "Filter by class" }).count()).toBe(0);
    await shot(page, "roster");
  });

  it("with a second class the filter appears and narrows the list", async () => {
    const org = orgOf(teacher.email);
    suite.server.sql(`insert into public.classes (org_id, name, school_year) values ('${org}', 'Room 14', '2026-2027')`);
    suite.server.sql(`insert into public.class_enrollments (class_id, student_id) select id, '${studentId("Samuel")}' from public.classes where org_id = '${org}' and name = 'Room 14'`);
    const page = teacherPage;
    await page.reload();
    await heading(page, "Students");
    const filter = page.getByRole("radiogroup", { name: "Filter by class" });
    await filter.getByRole("radio", { name: "Room 14" }).click();
    await page.getByRole("button", { name: /^Sam Lee,/ }).waitFor();
    expect(await page.getByRole("button", { name: /^Maya Ortiz,/ }).count()).toBe(0);
    await filter.getByRole("radio", { name: "All" }).click();
    await page.getByRole("button", { name: /^Maya Ortiz,/ }).waitFor();
  });
});

describe("the student record", () => {
  let code = "";

  it("a family code is made, and a new family account joins with it and sees the child", async () => {
    const page = teacherPage;
    await openRecord(page, "Sam Lee");
    await page.getByText("No one from Sam’s family has joined yet.").waitFor();
    await page.getByRole("button", { name: "Invite a family member" }).click();
    const codeBox = page.getByTestId("join-code");
    await codeBox.waitFor();
    code = (await codeBox.innerText()).trim();
    expect(code).toMatch(/^[A-Z0-9]{8}$/);
    await page.getByText(/^Share this code with Sam’s parent or guardian\. It works once and expires /).waitFor();
    await page.getByRole("button", { name: "Copy code" }).click();
    await page.getByRole("button", { name: "Copied" }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(code);
    await page.getByRole("button", { name: "Copy code" }).waitFor(); // back after a moment
    await shot(page, "record-invite");

    familyPage = await freshPage();
    await familyPage.goto(`${suite.server.url}/join?code=${code}`);
    await heading(familyPage, "You’re invited to Velmora");
    await familyPage.getByRole("button", { name: "Create an account" }).click();
    await signUp(familyPage, family);
    await confirmEmail(familyPage, family.email);
    await inApplication(familyPage);
    expect(await studentsSeenBy(familyPage)).toEqual(["Samuel"]);
    // a guardian has no Students tab
    expect(await familyPage.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Students" }).count()).toBe(0);

    await page.reload();
    await heading(page, "Sam Lee");
    await page.getByText("Jordan Rivera").waitFor();
    await page.getByText("Parent", { exact: true }).waitFor();
  });

  it("restricting a family member hides everything about the child from them; restoring gives it back", async () => {
    const page = teacherPage;
    await page.getByRole("button", { name: "Restrict Jordan Rivera’s access" }).click();
    await page
      .getByRole("alertdialog", { name: "Restrict access" })
      .getByText(/^Restrict Jordan Rivera\? They will immediately lose access to everything about Sam/)
      .waitFor();
    await shot(page, "record-restrict-dialog");
    await confirmDialog(page, "Restrict access", "Restrict");
    await page.getByText("Access restricted").waitFor();
    await page.getByText("A family member has restricted access").waitFor();
    expect(await page.getByRole("button", { name: "Remove Jordan Rivera" }).count()).toBe(0);
    expect(await studentsSeenBy(familyPage)).toEqual([]);
    await shot(page, "record-restricted");

    await page.getByRole("button", { name: "Restore access for Jordan Rivera" }).click();
    await page.getByRole("alertdialog", { name: "Restore access" }).getByText("Restore Jordan Rivera’s access to Sam?").waitFor();
    await confirmDialog(page, "Restore access", "Restore");
    await page.getByRole("button", { name: "Restrict Jordan Rivera’s access" }).waitFor();
    expect(await page.getByText("A family member has restricted access").count()).toBe(0);
    expect(await studentsSeenBy(familyPage)).toEqual(["Samuel"]);
    await openRoster(page);
    await page.getByRole("button", { name: "Sam Lee, Grade 3 · 1 family member connected" }).waitFor();
  });

  it("a class the teacher does not teach cannot be left from here; their own class can", async () => {
    const page = teacherPage;
    await openRecord(page, "Sam Lee");
    await page.getByRole("button", { name: "Remove from class: Room 14" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Remove Sam from Room 14?" });
    await dialog.getByRole("button", { name: "Remove from class" }).click();
    await dialog.getByText("You can only remove students from classes you teach.").waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Remove from class: My class" }).click();
    await confirmDialog(page, "Remove Sam from My class?", "Remove from class");
    // the last enrolment stays
    await page
      .getByRole("button", { name: /^Remove from class: / })
      .first()
      .waitFor({ state: "detached" });
    expect(suite.server.sql(`select string_agg(c.name, ',') from public.class_enrollments e join public.classes c on c.id = e.class_id where e.student_id = '${studentId("Samuel")}'`)).toBe("Room 14");
    // put Sam back in the teacher's class for what follows
    suite.server.sql(`insert into public.class_enrollments (class_id, student_id) select id, '${studentId("Samuel")}' from public.classes where org_id = '${orgOf(teacher.email)}' and name = 'My class'`);
  });

  it("a colleague joins the team with the default scope of their role, and without roster.manage sees no way to add students", async () => {
    const colleaguePage = await freshPage();
    await colleaguePage.goto(`${suite.server.url}/sign-up`);
    await signUp(colleaguePage, colleague);
    suite.server.sql(`insert into public.memberships (org_id, user_id, role) values ('${orgOf(teacher.email)}', '${userId(colleague.email)}', 'gen_ed_teacher')`);
    await confirmEmail(colleaguePage, colleague.email);
    await inApplication(colleaguePage);

    const page = teacherPage;
    await openRecord(page, "Sam Lee");
    await page.getByRole("button", { name: "Add a colleague to the team" }).click();
    const group = page.getByRole("radiogroup", { name: "Colleague" });
    await group.getByRole("radio", { name: /Casey Nguyen/ }).click();
    expect(await group.getByRole("radio", { name: /Dana Whitfield/ }).count()).toBe(0);
    expect(await page.getByRole("radiogroup", { name: "What they can see" }).getByRole("radio", { name: "Accommodations" }).getAttribute("aria-checked")).toBe("true");
    await shot(page, "record-add-colleague");
    await page.getByRole("button", { name: "Add to team" }).click();
    await page.getByText("Accommodations only").waitFor();
    expect(suite.server.sql(`select scope from public.student_team where user_id = '${userId(colleague.email)}'`)).toBe("accommodations");

    await openRoster(colleaguePage);
    await colleaguePage.getByRole("button", { name: /^Sam Lee,/ }).waitFor();
    expect(await colleaguePage.getByRole("button", { name: "Add student" }).count()).toBe(0);
    expect(await colleaguePage.getByText("Removed students").count()).toBe(0);
    await colleaguePage.getByRole("button", { name: /^Sam Lee,/ }).click();
    await heading(colleaguePage, "Sam Lee");
    await colleaguePage.getByText("Jordan Rivera").waitFor();
    for (const name of ["Invite a family member", "Restrict Jordan Rivera’s access", "Remove Jordan Rivera", "Add a colleague to the team", "Remove Sam Lee from the roster"])
      expect(await colleaguePage.getByRole("button", { name }).count(), name).toBe(0);
  });

  it("removing a student from the roster and restoring them", async () => {
    const page = teacherPage;
    await openRecord(page, "Sam Lee");
    await page.getByRole("button", { name: "Remove Sam Lee from the roster" }).click();
    await shot(page, "record-archive-dialog");
    await confirmDialog(page, "Remove Sam Lee from your roster?", "Remove student");
    await heading(page, "Students");
    expect(new URL(page.url()).pathname).toBe("/students");
    await page.getByRole("button", { name: /^Maya Ortiz,/ }).waitFor();
    expect(await page.getByRole("button", { name: /^Sam Lee,/ }).count()).toBe(0);
    expect(await studentsSeenBy(familyPage)).toEqual([]);

    const show = page.getByRole("button", { name: "Show 1" });
    expect(await show.getAttribute("aria-expanded")).toBe("false");
    await show.click();
    expect(await page.getByRole("button", { name: "Hide" }).getAttribute("aria-expanded")).toBe("true");
    await page
      .getByText(/^Removed /)
      .first()
      .waitFor();
    await shot(page, "roster-removed");
    await page.getByRole("button", { name: "Restore Sam Lee" }).click();
    await page.getByRole("alertdialog", { name: "Restore Sam Lee?" }).waitFor();
    await confirmDialog(page, "Restore Sam Lee?", "Restore student");
    await page.getByRole("button", { name: /^Sam Lee,/ }).waitFor();
    expect(await page.getByText("Removed students").count()).toBe(0);
    expect(await studentsSeenBy(familyPage)).toEqual(["Samuel"]);
  });
});

describe("accessibility", () => {
  it.each(["light", "dark"] as const)("the three screens have no violations (%s)", async (scheme) => {
    const page = await freshPage(scheme);
    await page.goto(`${suite.server.url}/sign-in`);
    await page.getByLabel("Email", { exact: true }).fill(teacher.email);
    await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
    await page.getByRole("button", { name: "Sign in" }).click();
    await inApplication(page);
    for (const [path, title, name] of [
      ["/students", "Students", "roster"],
      ["/student/new", "Add a student", "add-student"],
      [`/student/${studentId("Samuel")}`, "Sam Lee", "record"],
    ] as const) {
      await page.goto(suite.server.url + path);
      await heading(page, title);
      await page.getByRole("progressbar").first().waitFor({ state: "detached" });
      if (name === "record") await page.getByText("Jordan Rivera").waitFor();
      expect(await screenViolations(page), `${path} ${scheme}`).toEqual([]);
      await shot(page, `${name}-${scheme}`);
      if (scheme === "light") {
        // a narrow window: the tab bar at the bottom, rows and buttons wrapping
        await page.setViewportSize({ width: 400, height: 860 });
        expect(await screenViolations(page), `${path} narrow`).toEqual([]);
        await shot(page, `${name}-narrow`);
        await page.setViewportSize({ width: 1280, height: 900 });
      }
    }
  });

  it("the roster reads right to left in Arabic", async () => {
    suite.server.sql(`update public.profiles set preferred_language = 'ar' where id = '${userId(teacher.email)}'`);
    const page = teacherPage;
    await page.goto(`${suite.server.url}/students`);
    await heading(page, "الطلاب");
    expect(await page.evaluate(() => document.documentElement.dir)).toBe("rtl");
    await page.getByText("فرد واحد من الأسرة متصل").first().waitFor();
    expect(await screenViolations(page)).toEqual([]);
    await shot(page, "roster-ar");
    suite.server.sql(`update public.profiles set preferred_language = null where id = '${userId(teacher.email)}'`);
  });
});
