import type { IepSection, SectionFields } from "@velmora/api";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SectionSaver } from "./autosave";
import { assistDisabled, assistTask, autosave, checkGoal, defaultDraftTitle, draftListSubject, draftPlainText, draftSubject, IDLE, nextSectionPosition, saveCaption, scoreTone, sectionChipMuted, showsGoalScore, type AutosaveEvent, type AutosaveState } from "./logic";

describe("the goal checker", () => {
  it.each([
    ["By May 2027, given a visual schedule, the student will read 40 words correct per minute in 4 of 5 trials, as measured by weekly probes", 5, []],
    ["The student will improve reading.", 1, ["timeframe", "condition", "criterion", "measurement"]],
    ["by the end of the year", 1, ["condition", "behavior", "criterion", "measurement"]],
    ["in 6 weeks", 1, ["condition", "behavior", "criterion", "measurement"]],
    ["at the annual review", 1, ["condition", "behavior", "criterion", "measurement"]],
    ["WITHIN 12/15 she WILL Count", 2, ["condition", "criterion", "measurement"]],
    ["with a visual", 1, ["timeframe", "behavior", "criterion", "measurement"]],
    // "with a" needs a word after one space; "given" must be a whole word
    ["with a  visual; forgiven", 0, ["timeframe", "condition", "behavior", "criterion", "measurement"]],
    ["80% accuracy", 1, ["timeframe", "condition", "behavior", "measurement"]],
    ["3 out of 4 by rubric", 2, ["timeframe", "condition", "behavior"]],
    ["in may the student will read", 2, ["condition", "criterion", "measurement"]],
  ])("%j scores %i", (goal, score, missing) => {
    expect(checkGoal(goal)).toEqual({ score, missing });
  });

  it("scores only more than ten characters, trimmed", () => {
    expect(showsGoalScore("  0123456789  ")).toBe(false);
    expect(showsGoalScore("01234567890")).toBe(true);
  });

  it.each([
    [5, "success"],
    [4, "warning"],
    [3, "warning"],
    [2, "danger"],
    [0, "danger"],
  ])("score %i is %s", (score, tone) => expect(scoreTone(score)).toBe(tone));
});

const section = (id: string, type: IepSection["section_type"], position: number, content = ""): IepSection => ({ id, workspace_id: "w", section_type: type, position, content, notes: "", ai_generated: false });

describe("drafts", () => {
  const maya = { first_name: "Maya", last_name: "Rivera", preferred_name: null };
  it.each([
    ["a linked student", { students: maya, pseudonym: null }, "Maya Rivera", "Maya R."],
    ["a preferred name", { students: { ...maya, preferred_name: "Mia" }, pseudonym: null }, "Mia Rivera", "Mia R."],
    ["a placeholder", { students: null, pseudonym: "Student B" }, "Student B", "Student B"],
    ["neither", { students: null, pseudonym: null }, "Student", "Student"],
  ])("subject of %s", (_case, draft, onDraft, inList) => {
    expect(draftSubject(draft)).toBe(onDraft);
    expect(draftListSubject(draft)).toBe(inList);
  });

  it("default titles name the school year", () => {
    expect(defaultDraftTitle("iep", new Date(2026, 8, 1))).toBe("Annual IEP 2026-2027");
    expect(defaultDraftTitle("progress_report", new Date(2027, 1, 1))).toBe("Progress report 2026-2027");
  });

  it("copies the sections in position order, trimmed, with empty ones left out, from what the cards show", () => {
    const sections = [section("b", "annual_goal", 3, "old goal"), section("a", "plaafp", 0, "  Reads well.  "), section("c", "objectives", 5, "   ")];
    expect(draftPlainText("Annual IEP", "Maya Rivera", sections)).toBe("Annual IEP\nMaya Rivera\n\nPRESENT LEVELS (PLAAFP)\nReads well.\n\nMEASURABLE ANNUAL GOAL\nold goal\n");
    // typed a moment ago, not yet read back: the card's text wins, even an emptied one
    const shown = new Map([["b", "new goal"], ["a", ""]]);
    expect(draftPlainText("Annual IEP", "Maya Rivera", sections, shown)).toBe("Annual IEP\nMaya Rivera\n\nMEASURABLE ANNUAL GOAL\nnew goal\n");
    expect(draftPlainText("T", "S", [section("x", "plaafp", 0)])).toBe("T\nS\n");
  });

  it("adds a section after the highest position, not at the count, which a removal leaves taken", () => {
    expect(nextSectionPosition([])).toBe(0);
    expect(nextSectionPosition([section("a", "plaafp", 0), section("d", "accommodations", 3)])).toBe(4);
  });

  it("draws types already present muted, goals never", () => {
    const sections = [section("a", "plaafp", 0), section("b", "annual_goal", 1)];
    expect(sectionChipMuted("plaafp", sections)).toBe(true);
    expect(sectionChipMuted("annual_goal", sections)).toBe(false);
    expect(sectionChipMuted("services", sections)).toBe(false);
  });
});

describe("the assistant's button", () => {
  it.each([
    ["parent_summary", "", "", "parent_summary", true],
    ["parent_summary", "", "notes", "parent_summary", false],
    ["progress_report", " ", "", "progress_narrative", true],
    ["annual_goal", "  ", "", "draft", false],
    ["annual_goal", "Reads", "", "improve", false],
  ] as const)("%s with text %j and notes %j asks %s (disabled: %s)", (type, text, notes, task, disabled) => {
    expect(assistTask(type, text)).toBe(task);
    expect(assistDisabled(task, text, notes)).toBe(disabled);
  });
});

describe("autosave of a section", () => {
  const run = (events: AutosaveEvent[], from: AutosaveState = IDLE) => {
    let state = from;
    const sent: SectionFields[] = [];
    for (const e of events) {
      const step = autosave(state, e);
      state = step.state;
      if (step.send) sent.push(step.send);
    }
    return { state, sent };
  };
  const edit = (field: "content" | "notes", value: string): AutosaveEvent => ({ type: "edit", field, value });
  const flush: AutosaveEvent = { type: "flush" };
  const ok: AutosaveEvent = { type: "settled", ok: true };
  const failed: AutosaveEvent = { type: "settled", ok: false };

  it.each<[string, AutosaveEvent[], SectionFields[], SectionFields, string]>([
    ["notes then text within the delay go in one save", [edit("notes", "n"), edit("content", "a"), edit("content", "ab"), flush], [{ notes: "n", content: "ab" }], {}, "saving"],
    ["nothing typed, nothing sent", [flush], [], {}, "saved"],
    ["saved", [edit("content", "a"), flush, ok], [{ content: "a" }], {}, "saved"],
    // while one save is out, a newer one waits for it, then goes
    ["one in flight at a time", [edit("content", "a"), flush, edit("content", "ab"), flush], [{ content: "a" }], { content: "ab" }, "saving"],
    ["the waiting save goes when the first settles", [edit("content", "a"), flush, edit("content", "ab"), flush, ok], [{ content: "a" }, { content: "ab" }], {}, "saving"],
    ["a failure hands its fields back", [edit("content", "a"), edit("notes", "n"), flush, failed], [{ content: "a", notes: "n" }], { content: "a", notes: "n" }, "failed"],
    ["… and the next save carries them", [edit("content", "a"), edit("notes", "n"), flush, failed, edit("notes", "n2"), flush], [{ content: "a", notes: "n" }, { content: "a", notes: "n2" }], {}, "saving"],
    ["a newer value typed during the failed save wins", [edit("content", "a"), flush, edit("content", "abc"), failed], [{ content: "a" }], { content: "abc" }, "failed"],
    ["a save that fell due during a failing one still goes, with the handed-back fields", [edit("notes", "n"), flush, edit("content", "x"), flush, failed], [{ notes: "n" }, { notes: "n", content: "x" }], {}, "saving"],
    ["a suggestion is saved at once with what was pending", [edit("notes", "n"), { type: "apply", content: "S" }], [{ notes: "n", content: "S", ai_generated: true }], {}, "saving"],
    ["removing the section drops the pending typing", [edit("content", "a"), { type: "discard" }, flush], [], {}, "saved"],
  ])("%s", (_case, events, sent, pending, caption) => {
    const result = run(events);
    expect(result.sent).toEqual(sent);
    expect(result.state.pending).toEqual(pending);
    expect(saveCaption(result.state)).toBe({ saving: "saving", failed: "failed", saved: "saved" }[caption]);
  });
});

describe("a section's saver", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const saver = (save: (f: SectionFields) => Promise<void>, onIdle = vi.fn()) => new SectionSaver("s1", { content: "", notes: "", ai_generated: false }, save, onIdle, 800);

  it("waits for a pause in typing, then saves once", async () => {
    const save = vi.fn(() => Promise.resolve());
    const s = saver(save);
    s.edit("content", "a");
    await vi.advanceTimersByTimeAsync(700);
    s.edit("content", "ab");
    await vi.advanceTimersByTimeAsync(700);
    expect(save).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(100);
    expect(save).toHaveBeenCalledExactlyOnceWith({ content: "ab" });
  });

  it("sends the pending typing at once when its card leaves, and lets go only once it is stored", async () => {
    let finish: () => void = () => undefined;
    const save = vi.fn(() => new Promise<void>((ok) => (finish = ok)));
    const onIdle = vi.fn();
    const s = saver(save, onIdle);
    s.attach();
    s.edit("content", "typed");
    s.detach();
    expect(save).toHaveBeenCalledExactlyOnceWith({ content: "typed" });
    expect(onIdle).not.toHaveBeenCalled();
    finish();
    await vi.runAllTimersAsync();
    expect(onIdle).toHaveBeenCalledOnce();
    expect(save).toHaveBeenCalledOnce();
  });

  it("after a failure, coming back to the section tries the typing again", async () => {
    const save = vi.fn<(f: SectionFields) => Promise<void>>().mockRejectedValueOnce(new Error("offline")).mockResolvedValue(undefined);
    const onIdle = vi.fn();
    const s = saver(save, onIdle);
    s.attach();
    s.edit("content", "kept");
    s.detach();
    await vi.runAllTimersAsync();
    expect(onIdle).not.toHaveBeenCalled();
    expect(s.content).toBe("kept");
    s.attach();
    await vi.runAllTimersAsync();
    expect(save).toHaveBeenLastCalledWith({ content: "kept" });
    expect(saveCaption(s.state)).toBe("saved");
  });
});
