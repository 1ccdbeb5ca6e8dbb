import type { SectionFields } from "@velmora/api";
import { autosave, IDLE, isSettled, type AutosaveEvent, type AutosaveState } from "./logic";

/** How long typing must pause before a section is saved. */
export const AUTOSAVE_DELAY_MS = 800;

export type SaveFn = (fields: SectionFields) => Promise<void>;

/**
 * The autosave of one section, kept apart from its card: leaving a draft unmounts the card
 * while its last save may still be on its way, and coming back must show what was typed, not
 * the older text the cache still holds.
 */
export class SectionSaver {
  state: AutosaveState = IDLE;
  /** What the card shows, as typed. */
  content: string;
  notes: string;
  aiGenerated: boolean;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private listeners = new Set<() => void>();
  private mounted = 0;

  constructor(
    readonly sectionId: string,
    initial: { content: string; notes: string; ai_generated: boolean },
    public save: SaveFn,
    private readonly onIdle: (saver: SectionSaver) => void,
    private readonly delay = AUTOSAVE_DELAY_MS,
  ) {
    this.content = initial.content;
    this.notes = initial.notes;
    this.aiGenerated = initial.ai_generated;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  edit(field: "content" | "notes", value: string): void {
    if (field === "content") this.content = value;
    else this.notes = value;
    this.dispatch({ type: "edit", field, value });
  }

  apply(content: string): void {
    this.content = content;
    this.aiGenerated = true;
    this.dispatch({ type: "apply", content });
  }

  flush(): void {
    this.dispatch({ type: "flush" });
  }

  discard(): void {
    this.dispatch({ type: "discard" });
  }

  /** A card shows this section again; typing a failed save handed back is tried once more. */
  attach(): void {
    this.mounted++;
    if (this.state.failed) this.flush();
  }

  /** The card left the screen: what it still had pending goes now. */
  detach(): void {
    this.mounted--;
    this.flush();
    this.releaseIfIdle();
  }

  private dispatch(event: AutosaveEvent): void {
    const step = autosave(this.state, event);
    this.state = step.state;
    if (step.disarm || step.arm) this.clearTimer();
    if (step.arm) this.timer = setTimeout(() => this.flush(), this.delay);
    if (step.send) this.run(step.send);
    this.listeners.forEach((l) => l());
  }

  private run(fields: SectionFields): void {
    this.save(fields).then(
      () => this.settle(true),
      () => this.settle(false),
    );
  }

  private settle(ok: boolean): void {
    this.dispatch({ type: "settled", ok });
    this.releaseIfIdle();
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private releaseIfIdle(): void {
    // a failed save keeps its fields pending, and so keeps the saver (and the typed text) alive
    if (this.mounted <= 0 && isSettled(this.state)) this.onIdle(this);
  }
}

/** Savers of sections whose card is shown or whose typing is not yet stored, by section id. */
const savers = new Map<string, SectionSaver>();

export function saverFor(sectionId: string, initial: { content: string; notes: string; ai_generated: boolean }, save: SaveFn): SectionSaver {
  const existing = savers.get(sectionId);
  if (existing) {
    existing.save = save;
    return existing;
  }
  const saver = new SectionSaver(sectionId, initial, save, (s) => {
    if (savers.get(s.sectionId) === s) savers.delete(s.sectionId);
  });
  savers.set(sectionId, saver);
  return saver;
}

/** What a section's card shows now, when it has one. */
export const shownContent = (sectionId: string): string | undefined => savers.get(sectionId)?.content;

/** Forget a removed section's saver, its pending typing with it. */
export function dropSaver(sectionId: string): void {
  savers.get(sectionId)?.discard();
  savers.delete(sectionId);
}
