export type IepKind = "iep" | "progress_report";

/** Every kind of section, in the order they are offered. */
export const IEP_SECTION_TYPES = ["plaafp", "annual_goal", "objectives", "accommodations", "modifications", "services", "transition", "progress_report", "parent_summary"] as const;
export type IepSectionType = (typeof IEP_SECTION_TYPES)[number];

/** The sections a new draft starts with, in position order. */
export const STARTING_SECTIONS: Record<IepKind, readonly IepSectionType[]> = {
  iep: ["plaafp", "annual_goal", "objectives", "accommodations"],
  progress_report: ["progress_report", "parent_summary"],
};

export const GOAL_AREAS = ["reading", "writing", "math", "communication", "social_emotional", "behavior", "adaptive_daily_living", "fine_motor", "gross_motor", "executive_function", "vocational", "self_advocacy"] as const;
export type GoalArea = (typeof GOAL_AREAS)[number];

export interface DraftStudent {
  first_name: string;
  last_name: string;
  preferred_name: string | null;
}

export interface IepDraft {
  id: string;
  org_id: string;
  owner_id: string;
  kind: IepKind;
  title: string;
  student_id: string | null;
  students: DraftStudent | null;
  pseudonym: string | null;
  grade: string | null;
  updated_at: string;
  expires_at: string | null;
}

export interface IepSection {
  id: string;
  workspace_id: string;
  section_type: IepSectionType;
  position: number;
  content: string;
  notes: string;
  ai_generated: boolean;
}

export interface IepDraftWithSections {
  draft: IepDraft;
  sections: IepSection[];
}

export interface GoalBankEntry {
  id: string;
  /** One of GOAL_AREAS as written today; an unknown value is shown as it stands. */
  goal_area: string;
  grade_band: string | null;
  source: string;
  text: string;
  created_at: string;
}

/** The fields of a section a save may carry. */
export interface SectionFields {
  content?: string;
  notes?: string;
  ai_generated?: boolean;
}

export type AssistTask = "draft" | "improve" | "progress_narrative" | "parent_summary";

export interface AssistRequest {
  workspaceId: string;
  sectionType: IepSectionType;
  task: AssistTask;
  notes: string;
  currentText: string;
  /** Only for a family summary. */
  targetLanguage?: string;
}

export type AssistAnswer = { ok: true; text: string } | { ok: false; reason: string; message: string };
