import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";
import { ROOT } from "../harness";
import { browserSuite, heading, inApplication, PASSWORD, screenViolations } from "../suite";

let model: Server;
const suite = browserSuite({
  shots: "iep",
  screenshot: "page",
  clipboard: true,
  server: async () => {
    const port = await startModel();
    return { settings: { VELMORA_AI_URL: `http://127.0.0.1:${port}`, VELMORA_AI_MODEL: "fake-model", VELMORA_AI_KEY: "test-key-not-secret" } };
  },
});
const { freshPage, shot, signUp, confirmEmail } = suite;
afterAll(() => new Promise<void>((ok) => (model ? model.close(() => ok()) : ok())));

const run = Date.now().toString(36);
const teacher = { name: "Dana Whitfield", email: `dana.${run}@example.org` };

const arabic = JSON.parse(readFileSync(join(ROOT, "packages/shared/src/i18n/locales/ar.json"), "utf8")) as Record<string, string>;

/** What the fake model was sent: every message text of every request. */
const modelSaw: string[] = [];

/**
 * An OpenAI-compatible chat endpoint that answers with a goal about whoever the prompt names
 * by placeholder, so the answer only reads right once the server has put the name back.
 */
function startModel(): Promise<number> {
  model = createServer((req, res) => {
    let body = "";
    req.on("data", (c: Buffer) => (body += c.toString("utf8")));
    req.on("end", () => {
      const messages = ((JSON.parse(body || "{}") as { messages?: { content?: string }[] }).messages ?? []).map((m) => m.content ?? "");
      modelSaw.push(...messages);
      const placeholder = messages.join("\n").match(/\[(?:Student|STUDENT)[^\]]*\]/)?.[0] ?? "[Student]";
      const content = `By June 2027, ${placeholder} will read 60 words correct per minute in 4 of 5 trials, as measured by weekly probes.`;
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ id: "x", object: "chat.completion", choices: [{ index: 0, message: { role: "assistant", content }, finish_reason: "stop" }] }));
    });
  });
  return new Promise((ok) => model.listen(0, "127.0.0.1", () => ok((model.address() as AddressInfo).port)));
}

let page: Page;
let draftId = "";

const userId = () => suite.server.sql(`select id from auth.users where email = '${teacher.email}'`);
const orgId = () => suite.server.sql(`select m.org_id from public.memberships m where m.user_id = '${userId()}' order by m.created_at limit 1`);
const sectionCol = (type: string, col: string) => suite.server.sql(`select ${col} from public.iep_sections where workspace_id = '${draftId}' and section_type = '${type}' order by position limit 1`);

/** A section card, found by its heading. */
const card = (p: Page, label: string): Locator => p.locator("div").filter({ has: p.getByRole("heading", { level: 2, name: label, exact: true }) }).filter({ has: p.getByRole("textbox") }).last();

async function until(what: () => boolean, label: string, ms = 10_000) {
  const end = Date.now() + ms;
  while (!what()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${label}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function signIn(p: Page) {
  await p.goto(`${suite.server.url}/sign-in`);
  await p.getByLabel("Email", { exact: true }).fill(teacher.email);
  await p.getByLabel("Password", { exact: true }).fill(PASSWORD);
  await p.getByRole("button", { name: "Sign in" }).click();
  // in any language: the navigation's name is translated once the profile's language applies
  await p.waitForURL((u) => !u.pathname.startsWith("/sign-in"));
  await p.locator("main").first().waitFor();
}

const schoolYear = () => {
  const now = new Date();
  const y = now.getFullYear();
  return now.getMonth() >= 6 ? `${y}-${y + 1}` : `${y - 1}-${y}`;
};

describe("a teacher's IEP draft", () => {
  it("starts from the IEP Assistant with a student from the roster", async () => {
    page = await freshPage();
    await page.goto(`${suite.server.url}/sign-up`);
    await signUp(page, teacher);
    await confirmEmail(page, teacher.email);
    await heading(page, "Set up your classroom");
    await page.getByRole("switch", { name: "I write IEPs" }).click();
    await page.getByRole("button", { name: "Create workspace" }).click();
    await inApplication(page);

    const org = orgId();
    suite.server.sql(`insert into public.students (org_id, first_name, last_name, grade) values ('${org}', 'Maya', 'Rivera', '3')`);
    const maya = suite.server.sql(`select id from public.students where org_id = '${org}' and first_name = 'Maya'`);
    suite.server.sql(`insert into public.student_team (student_id, user_id, org_id, scope) values ('${maya}', '${userId()}', '${org}', 'full')`);

    await page.getByRole("link", { name: "IEP Assistant" }).click();
    await heading(page, "IEP Assistant");
    await page.getByText("Start an IEP or progress report draft. You can link a student or use a placeholder like “Student A”.").waitFor();
    await page.getByText("Drafts are private to you and delete themselves after 90 days. Names are removed before anything is sent to AI.").waitFor();
    await page.getByRole("button", { name: "New draft" }).click();
    await heading(page, "New draft");
    const create = page.getByRole("button", { name: "Create draft" });
    expect(await create.getAttribute("aria-disabled")).toBe("true");
    await page.getByRole("radiogroup", { name: "Student" }).getByRole("radio", { name: "Maya Rivera" }).click();
    expect(await page.getByLabel("Draft title (optional)").getAttribute("placeholder")).toBe(`Annual IEP ${schoolYear()}`);
    await shot(page, "new-draft");
    await create.click();
    await heading(page, `Annual IEP ${schoolYear()}`);
    draftId = new URL(page.url()).pathname.split("/").pop()!;
    await page.getByText("Maya Rivera · IEP draft").waitFor();
    expect(suite.server.sql(`select string_agg(section_type || ':' || position, ' ' order by position) from public.iep_sections where workspace_id = '${draftId}'`)).toBe("plaafp:0 annual_goal:1 objectives:2 accommodations:3");
    expect(suite.server.sql(`select grade || ' ' || coalesce(pseudonym, '-') from public.iep_workspaces where id = '${draftId}'`)).toBe("3 -");
  });

  it("keeps what was typed when the writer leaves before it was saved, and shows it on coming back", async () => {
    const text = "Maya reads 42 words correct per minute on grade-1 passages.";
    await card(page, "Present levels (PLAAFP)").getByRole("textbox", { name: "Present levels (PLAAFP)" }).fill(text);
    // well within the autosave's pause: the card is left while the typing is still pending
    await page.getByRole("button", { name: "Back" }).first().click();
    await heading(page, "IEP Assistant");
    await until(() => sectionCol("plaafp", "content") === text, "the typing to be stored");
    const row = page.getByRole("button", { name: new RegExp(`Annual IEP ${schoolYear()}`) });
    await row.getByText(/Maya R\. · IEP · edited/).waitFor();
    await row.click();
    await heading(page, `Annual IEP ${schoolYear()}`);
    expect(await page.getByRole("textbox", { name: "Present levels (PLAAFP)" }).inputValue()).toBe(text);
  });

  it("a save that fails says so, and the next one carries what it could not store", async () => {
    const goal = card(page, "Measurable annual goal");
    await page.route("**/rest/v1/iep_sections**", (route) => (route.request().method() === "PATCH" ? route.abort("connectionrefused") : route.continue()));
    await goal.getByRole("textbox", { name: "Your notes and data (for you and the assistant)" }).fill("Sept probes: 38, 41, 44");
    await goal.getByText("Not saved — check connection").waitFor();
    expect(sectionCol("annual_goal", "notes")).toBe("");
    await shot(page, "save-failed");
    await page.unroute("**/rest/v1/iep_sections**");
    await goal.getByRole("textbox", { name: "Measurable annual goal" }).fill("By May 2027, given a visual schedule, the student will read 40 words correct per minute in 4 of 5 trials, as measured by weekly probes");
    await goal.getByText("5 / 5").waitFor();
    await goal.getByText("Specific and measurable.").waitFor();
    await until(() => sectionCol("annual_goal", "notes") === "Sept probes: 38, 41, 44", "the handed-back notes to be stored");
    await goal.getByText("Saved", { exact: true }).waitFor();
    expect(sectionCol("annual_goal", "content")).toMatch(/^By May 2027/);
  });

  it("takes a suggestion of the model, which never saw a name, and marks the section", async () => {
    const objectives = card(page, "Short-term objectives / benchmarks");
    await objectives.getByRole("textbox", { name: "Your notes and data (for you and the assistant)" }).fill("Maya Rivera rereads with her dad at home.");
    modelSaw.length = 0;
    await objectives.getByRole("button", { name: "Draft with AI" }).click();
    await objectives.getByText("Suggestion: review before using").waitFor();
    await objectives.getByText("By June 2027, Maya will read 60 words correct per minute in 4 of 5 trials, as measured by weekly probes.").waitFor();
    expect(modelSaw.length).toBeGreaterThan(0);
    expect(modelSaw.join("\n")).not.toMatch(/Maya|Rivera/i);
    await shot(page, "suggestion");
    await objectives.getByRole("button", { name: "Use this" }).click();
    await objectives.getByText("AI-assisted · review").waitFor();
    expect(await objectives.getByRole("textbox", { name: "Short-term objectives / benchmarks" }).inputValue()).toMatch(/^By June 2027, Maya will/);
    await until(() => sectionCol("objectives", "ai_generated") === "t", "the suggestion to be stored");
    expect(sectionCol("objectives", "content")).toMatch(/^By June 2027, Maya will/);
  });

  it("shows an assistant that is not set up as a warning and leaves the section as it was", async () => {
    const accommodations = card(page, "Accommodations");
    await page.route("**/functions/v1/ai-assist", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: false, reason: "not_configured", message: "The assistant isn’t set up yet." }) }));
    await accommodations.getByRole("button", { name: "Draft with AI" }).click();
    await accommodations.getByText("The assistant isn’t set up yet.").waitFor();
    await page.route("**/functions/v1/ai-assist", (route) => route.abort("connectionrefused"));
    await accommodations.getByRole("button", { name: "Draft with AI" }).click();
    await accommodations.getByText("The assistant couldn’t respond. Please try again.").waitFor();
    await page.unroute("**/functions/v1/ai-assist");
    expect(await accommodations.getByRole("textbox", { name: "Accommodations" }).inputValue()).toBe("");
  });

  it("copies the whole draft as the cards show it, typing of a moment ago included", async () => {
    await card(page, "Accommodations").getByRole("textbox", { name: "Accommodations" }).fill("Extended time on tests.");
    await page.getByRole("button", { name: "Copy whole draft" }).click();
    await page.getByRole("button", { name: "Copied" }).first().waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const suggestion = sectionCol("objectives", "content");
    expect(copied).toBe(
      [
        `Annual IEP ${schoolYear()}`,
        "Maya Rivera",
        "",
        "PRESENT LEVELS (PLAAFP)",
        "Maya reads 42 words correct per minute on grade-1 passages.",
        "",
        "MEASURABLE ANNUAL GOAL",
        "By May 2027, given a visual schedule, the student will read 40 words correct per minute in 4 of 5 trials, as measured by weekly probes",
        "",
        "SHORT-TERM OBJECTIVES / BENCHMARKS",
        suggestion,
        "",
        "ACCOMMODATIONS",
        "Extended time on tests.",
        "",
      ].join("\n"),
    );
  });

  it("adds a section after the highest position once one was removed", async () => {
    await card(page, "Short-term objectives / benchmarks").getByRole("button", { name: "Remove Short-term objectives / benchmarks" }).click();
    await page.getByText("Remove “Short-term objectives / benchmarks”? This can’t be undone.").waitFor();
    await page.getByRole("alertdialog").getByRole("button", { name: "Remove" }).click();
    await page.getByRole("heading", { level: 2, name: "Short-term objectives / benchmarks" }).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Add a section" }).click();
    await page.getByRole("button", { name: "Services & minutes" }).click();
    await page.getByRole("heading", { level: 2, name: "Services & minutes" }).waitFor();
    expect(suite.server.sql(`select string_agg(section_type || ':' || position, ' ' order by position) from public.iep_sections where workspace_id = '${draftId}'`)).toBe("plaafp:0 annual_goal:1 accommodations:3 services:4");
    await shot(page, "draft");
  });
});

describe("a draft about nobody in particular", () => {
  it("is made with a placeholder, and deleted", async () => {
    await page.goto(`${suite.server.url}/draft/new`);
    await heading(page, "New draft");
    await page.getByRole("radio", { name: "Progress report" }).click();
    await page.getByRole("radio", { name: "Use a placeholder" }).click();
    const create = page.getByRole("button", { name: "Create draft" });
    expect(await create.getAttribute("aria-disabled")).not.toBe("true");
    await page.getByLabel("Placeholder name").fill("  ");
    expect(await create.getAttribute("aria-disabled")).toBe("true");
    await page.getByLabel("Placeholder name").fill("Student B");
    await page.getByLabel("Draft title (optional)").fill("Winter progress");
    await create.click();
    await heading(page, "Winter progress");
    await page.getByText("Student B · Progress report draft").waitFor();
    const id = new URL(page.url()).pathname.split("/").pop()!;
    expect(suite.server.sql(`select string_agg(section_type, ' ' order by position) from public.iep_sections where workspace_id = '${id}'`)).toBe("progress_report parent_summary");
    const summary = card(page, "Plain-language summary for family");
    expect(await summary.getByRole("button", { name: "Write family summary" }).getAttribute("aria-disabled")).toBe("true");
    await summary.getByRole("radiogroup", { name: "Family’s language" }).waitFor();
    await page.getByRole("button", { name: "Delete this draft" }).click();
    await page.getByText("Delete this whole draft? This can’t be undone.").waitFor();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    await heading(page, "IEP Assistant");
    expect(suite.server.sql(`select count(*) from public.iep_workspaces where id = '${id}'`)).toBe("0");
  });

  it("a draft that is gone says so", async () => {
    await page.goto(`${suite.server.url}/draft/00000000-0000-4000-8000-000000000000`);
    await page.getByText("This draft isn’t available. It may have expired or been deleted.").waitFor();
    await page.getByRole("button", { name: "Back to IEP Assistant" }).click();
    await heading(page, "IEP Assistant");
  });
});

describe("accessibility", () => {
  const screens = () =>
    [
      ["/iep", "IEP Assistant", "assistant"],
      ["/draft/new", "New draft", "new"],
      [`/draft/${draftId}`, `Annual IEP ${schoolYear()}`, "editor"],
    ] as const;

  it.each(["light", "dark"] as const)("the three screens have no violations (%s)", async (scheme) => {
    const p = await freshPage(scheme);
    await signIn(p);
    for (const [path, title, name] of screens()) {
      await p.goto(suite.server.url + path);
      await heading(p, title);
      await p.getByRole("progressbar").first().waitFor({ state: "detached" });
      if (name === "assistant") await p.getByRole("textbox", { name: "Annual goal" }).fill("The student will improve reading.");
      if (name === "new") await p.getByRole("radio", { name: "Maya Rivera" }).click();
      expect(await screenViolations(p), `${path} ${scheme}`).toEqual([]);
      await shot(p, `${name}-${scheme}`);
      if (scheme === "light") {
        await p.setViewportSize({ width: 400, height: 860 });
        expect(await screenViolations(p), `${path} narrow`).toEqual([]);
        await shot(p, `${name}-narrow`);
        await p.setViewportSize({ width: 1280, height: 900 });
      }
    }
  });

  it("the three screens read right to left in Arabic", async () => {
    suite.server.sql(`update public.profiles set preferred_language = 'ar' where id = '${userId()}'`);
    const p = await freshPage();
    // the sign-in screen speaks the device's language; the profile's takes over once signed in
    await signIn(p);
    for (const [path, title, name] of screens()) {
      await p.goto(suite.server.url + path);
      await heading(p, arabic[title] ?? title);
      await p.getByRole("progressbar").first().waitFor({ state: "detached" });
      expect(await p.evaluate(() => document.documentElement.dir)).toBe("rtl");
      expect(await screenViolations(p), `${path} ar`).toEqual([]);
      await shot(p, `${name}-ar`);
    }
    suite.server.sql(`update public.profiles set preferred_language = null where id = '${userId()}'`);
  });
});
