import { GOAL_AREAS, type AssistTask, type DraftStudent, type IepDraft, type IepKind, type IepSection, type IepSectionType, type SectionFields } from "@velmora/api";
import { currentSchoolYear, k, studentName } from "@velmora/shared";

export const IEP_SECTION_LABELS: Record<IepSectionType, string> = {
  plaafp: k("Present levels (PLAAFP)"),
  annual_goal: k("Measurable annual goal"),
  objectives: k("Short-term objectives / benchmarks"),
  accommodations: k("Accommodations"),
  modifications: k("Modifications"),
  services: k("Services & minutes"),
  transition: k("Transition plan"),
  progress_report: k("Progress report narrative"),
  parent_summary: k("Plain-language summary for family"),
};

/** The label of a section type; a type this page does not know is shown as it stands. */
export const sectionLabel = (type: string): string => (IEP_SECTION_LABELS as Record<string, string | undefined>)[type] ?? type;

export const GOAL_AREA_LABELS: Record<(typeof GOAL_AREAS)[number], string> = {
  reading: k("Reading"),
  writing: k("Writing"),
  math: k("Math"),
  communication: k("Communication / speech"),
  social_emotional: k("Social-emotional"),
  behavior: k("Behavior"),
  adaptive_daily_living: k("Adaptive / daily living"),
  fine_motor: k("Fine motor"),
  gross_motor: k("Gross motor"),
  executive_function: k("Executive function"),
  vocational: k("Vocational"),
  self_advocacy: k("Self-advocacy"),
};

export const goalAreaLabel = (area: string): string => (GOAL_AREA_LABELS as Record<string, string | undefined>)[area] ?? area;

// Templates are the document's own wording, pasted into the district's system: they stay as written.
export const IEP_TEMPLATES: Partial<Record<IepSectionType, string>> = {
  plaafp: [
    "Strengths: [what the student does well]",
    "",
    "Current performance: Based on [assessment/data source] on [date], [STUDENT] currently [measurable baseline].",
    "",
    "Impact of disability: [How the disability affects involvement and progress in the general education curriculum].",
    "",
    "Family input: [Family priorities and concerns].",
  ].join("\n"),
  annual_goal: "By [date], when given [condition], [STUDENT] will [observable behavior] with [criterion, e.g. 80% accuracy] across [number] consecutive [sessions/probes], as measured by [method].",
  objectives: ["1. By [date], [STUDENT] will … with [criterion].", "2. By [date], [STUDENT] will … with [criterion].", "3. By [date], [STUDENT] will … with [criterion]."].join("\n"),
  progress_report: ["Goal: [goal]", "Progress: [Making sufficient progress / Not yet making sufficient progress / Goal met]", "Data: [summary of data points]", "Next steps: [instructional changes or supports]"].join("\n"),
};

// ---------------------------------------------------------------------------------------------
// The goal checker

export const GOAL_COMPONENTS = ["timeframe", "condition", "behavior", "criterion", "measurement"] as const;
export type GoalComponent = (typeof GOAL_COMPONENTS)[number];

const MONTHS = "january|february|march|april|may|june|july|august|september|october|november|december";
const GOAL_PATTERNS: Record<GoalComponent, RegExp[]> = {
  timeframe: [new RegExp(`\\b(by|within|in)\\s+(the end of|[a-z]+\\s+\\d{4}|\\d{1,2}\\/\\d{1,2}|\\d+\\s+(weeks|months)|(${MONTHS}))`), /\bannual review\b/],
  condition: [/\b(given|when (given|presented|provided)|with (the use of|access to|a )|during|after)\b/],
  behavior: [/\bwill\s+\w+/],
  criterion: [/\d+\s*(%|percent|out of|of \d+|trials|consecutive|times|minutes|words|correct)/],
  measurement: [/\b(as measured by|measured by|data collection|probes?|work samples?|observation|running records?|rubric|checklist|curriculum-based)\b/],
};

export const GOAL_CHECK_HINTS: Record<GoalComponent, string> = {
  timeframe: k('Add when the goal should be met (e.g. "By May 2027").'),
  condition: k('Add the condition or support (e.g. "given a visual schedule").'),
  behavior: k('Describe an observable behavior after "will".'),
  criterion: k('Add a measurable criterion (e.g. "80% accuracy in 4 of 5 trials").'),
  measurement: k('Say how it will be measured (e.g. "as measured by weekly probes").'),
};

export const GOAL_FOUND_LABELS: Record<GoalComponent, string> = {
  timeframe: k("Timeframe ✓"),
  condition: k("Condition ✓"),
  behavior: k("Behavior ✓"),
  criterion: k("Criterion ✓"),
  measurement: k("Measurement ✓"),
};

export interface GoalCheck {
  score: number;
  missing: GoalComponent[];
}

export function checkGoal(text: string): GoalCheck {
  const lower = text.toLowerCase();
  const missing = GOAL_COMPONENTS.filter((c) => !GOAL_PATTERNS[c].some((re) => re.test(lower)));
  return { score: GOAL_COMPONENTS.length - missing.length, missing };
}

/** A goal is scored once there is more than a few words of it. */
export const showsGoalScore = (text: string): boolean => text.trim().length > 10;

export type ScoreTone = "success" | "warning" | "danger";
export const scoreTone = (score: number): ScoreTone => (score >= 5 ? "success" : score >= 3 ? "warning" : "danger");

// ---------------------------------------------------------------------------------------------
// Drafts

const fullName = (s: DraftStudent): string => `${studentName(s)} ${s.last_name}`;

/** Who a draft is about, on the draft itself: the full name, or the placeholder. */
export function draftSubject(draft: Pick<IepDraft, "students" | "pseudonym">): string {
  return draft.students ? fullName(draft.students) : draft.pseudonym || "Student";
}

/** Who a draft is about, in the list: "Maya R.", or the placeholder. */
export function draftListSubject(draft: Pick<IepDraft, "students" | "pseudonym">): string {
  if (!draft.students) return draft.pseudonym || "Student";
  const initial = [...draft.students.last_name.trim()][0];
  return initial ? `${studentName(draft.students)} ${initial}.` : studentName(draft.students);
}

export const KIND_LABELS: Record<IepKind, string> = { iep: k("IEP"), progress_report: k("Progress report") };
export const kindLabel = (kind: string): string => (kind === "iep" ? KIND_LABELS.iep : KIND_LABELS.progress_report);

export function defaultDraftTitle(kind: IepKind, now: Date = new Date()): string {
  return `${kind === "iep" ? "Annual IEP" : "Progress report"} ${currentSchoolYear(now)}`;
}

export const DEFAULT_RETENTION_DAYS = 90;

/**
 * The plain-text copy of a draft, made from the texts the cards show (`texts`, by section id)
 * so what was typed a moment ago is in it; a section without a card's text uses the last read.
 */
export function draftPlainText(title: string, subject: string, sections: readonly Pick<IepSection, "id" | "section_type" | "position" | "content">[], texts: ReadonlyMap<string, string> = new Map()): string {
  const lines = [title, subject, ""];
  for (const s of [...sections].sort((a, b) => a.position - b.position)) {
    const content = (texts.get(s.id) ?? s.content).trim();
    if (content === "") continue;
    lines.push(sectionLabel(s.section_type).toUpperCase(), content, "");
  }
  return lines.join("\n");
}

/**
 * Where a new section goes: after the highest position. Positions are never renumbered, so
 * after a removal the number of sections names a place that is already taken.
 */
export const nextSectionPosition = (sections: readonly Pick<IepSection, "position">[]): number => sections.reduce((max, s) => Math.max(max, s.position + 1), 0);

/** Types already in the draft are drawn muted, except goals, of which a draft often holds several. */
export const sectionChipMuted = (type: IepSectionType, sections: readonly Pick<IepSection, "section_type">[]): boolean => type !== "annual_goal" && sections.some((s) => s.section_type === type);


// ---------------------------------------------------------------------------------------------
// The assistant

export function assistTask(type: IepSectionType, text: string): AssistTask {
  if (type === "parent_summary") return "parent_summary";
  if (type === "progress_report") return "progress_narrative";
  return text.trim() === "" ? "draft" : "improve";
}

export const ASSIST_LABELS: Record<AssistTask, string> = {
  parent_summary: k("Write family summary"),
  progress_narrative: k("Write narrative from my notes"),
  improve: k("Improve with AI"),
  draft: k("Draft with AI"),
};

/** Nothing to work from: only drafting from scratch may start on an empty section. */
export const assistDisabled = (task: AssistTask, text: string, notes: string): boolean => task !== "draft" && text.trim() === "" && notes.trim() === "";

// ---------------------------------------------------------------------------------------------
// Autosave of one section card

export type SavedField = keyof SectionFields;

export interface AutosaveState {
  /** Changed since the last save was sent, newest value of each. */
  pending: SectionFields;
  /** What the one save in flight carries. */
  inFlight: SectionFields | null;
  /** The last save that settled failed. */
  failed: boolean;
  /** A save fell due while another was in flight: send as soon as it settles. */
  due: boolean;
}

export const IDLE: AutosaveState = { pending: {}, inFlight: null, failed: false, due: false };

export type AutosaveEvent =
  | { type: "edit"; field: "content" | "notes"; value: string }
  /** The quiet time after typing ran out, or the card is being left: send what is pending now. */
  | { type: "flush" }
  /** A suggestion was taken: it is saved at once, with whatever else is pending. */
  | { type: "apply"; content: string }
  | { type: "settled"; ok: boolean }
  /** The section is being removed: nothing of it is worth sending. */
  | { type: "discard" };

export interface AutosaveStep {
  state: AutosaveState;
  /** Fields to send now (the caller reports back with "settled"). */
  send: SectionFields | null;
  /** Restart the quiet-time timer. */
  arm: boolean;
  /** Stop the quiet-time timer. */
  disarm: boolean;
}

const isEmpty = (fields: SectionFields): boolean => Object.keys(fields).length === 0;

function sendPending(state: AutosaveState): AutosaveStep {
  if (state.inFlight) return { state: { ...state, due: !isEmpty(state.pending) || state.due }, send: null, arm: false, disarm: true };
  if (isEmpty(state.pending)) return { state: { ...state, due: false }, send: null, arm: false, disarm: true };
  return { state: { ...state, pending: {}, inFlight: state.pending, due: false }, send: state.pending, arm: false, disarm: true };
}

/**
 * One save in flight per card, so an older text can never land after a newer one; a failed
 * save hands its fields back to the pending set unless something newer was typed meanwhile.
 */
export function autosave(state: AutosaveState, event: AutosaveEvent): AutosaveStep {
  switch (event.type) {
    case "edit":
      return { state: { ...state, pending: { ...state.pending, [event.field]: event.value } }, send: null, arm: true, disarm: false };
    case "flush":
      return sendPending(state);
    case "apply":
      return sendPending({ ...state, pending: { ...state.pending, content: event.content, ai_generated: true } });
    case "settled": {
      const carried = state.inFlight ?? {};
      const pending = event.ok ? state.pending : { ...carried, ...state.pending };
      const next: AutosaveState = { pending, inFlight: null, failed: !event.ok, due: state.due };
      // a failure is not retried by itself (the next edit or leaving tries again), but a save
      // that fell due meanwhile still goes, carrying the handed-back fields with it
      return next.due ? sendPending(next) : { state: next, send: null, arm: false, disarm: false };
    }
    case "discard":
      return { state: { ...state, pending: {}, due: false }, send: null, arm: false, disarm: true };
  }
}

export type SaveCaption = "saving" | "failed" | "saved";

export const SAVE_CAPTIONS: Record<SaveCaption, string> = { saving: k("Saving…"), failed: k("Not saved — check connection"), saved: k("Saved") };

export const saveCaption = (state: AutosaveState): SaveCaption => (state.inFlight ? "saving" : state.failed ? "failed" : "saved");

/** Nothing left to send, nothing on its way. */
export const isSettled = (state: AutosaveState): boolean => !state.inFlight && isEmpty(state.pending) && !state.due;
