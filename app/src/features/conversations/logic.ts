import type { Conversation, ConversationMember, MessageRow, Sensitivity, Student, TeamMember, Translations } from "@velmora/api";
import { k, studentName, type Values } from "@velmora/shared";

type Tr = (text: string, values?: Values) => string;

const PROTECTED_LABEL: Record<Exclude<Sensitivity, "normal">, string> = { iep: k("IEP message"), medical: k("Medical message") };
const PROTECTED_TAG: Record<Exclude<Sensitivity, "normal">, string> = { iep: k("IEP · protected"), medical: k("Medical · protected") };
const PROTECTED_BANNER: Record<Exclude<Sensitivity, "normal">, string> = { iep: k("Sending as a protected IEP message"), medical: k("Sending as a protected medical message") };

export const isProtected = (m: Pick<MessageRow, "sensitivity">): boolean => m.sensitivity !== "normal";

/** "IEP message" / "Medical message": what stands in for a protected text everywhere it is not opened. */
export function protectedLabel(sensitivity: Sensitivity): string {
  return sensitivity === "medical" ? PROTECTED_LABEL.medical : PROTECTED_LABEL.iep;
}
export function protectedTag(sensitivity: Sensitivity): string {
  return sensitivity === "medical" ? PROTECTED_TAG.medical : PROTECTED_TAG.iep;
}
export function protectionBannerTitle(sensitivity: Sensitivity): string {
  return sensitivity === "medical" ? PROTECTED_BANNER.medical : PROTECTED_BANNER.iep;
}

/** The text a reader sees of a message: the translation into their language when it was written in another. */
export function readerText(m: Pick<MessageRow, "body" | "source_language" | "translations">, readerLanguage: string): string {
  const translated = m.source_language !== readerLanguage ? m.translations?.[readerLanguage] : undefined;
  return translated || m.body;
}

/** The list's second line after the subject: what was said last, never a protected text. */
export function previewText(last: MessageRow | null, readerId: string, readerLanguage: string, tr: Tr): string {
  if (!last) return tr("No messages yet");
  if (isProtected(last)) return tr(protectedLabel(last.sensitivity));
  const text = readerText(last, readerLanguage);
  return last.sender_id === readerId && !last.is_auto_reply ? tr("You: {message}", { message: text }) : text;
}

export function conversationSubtitle(c: Pick<Conversation, "students" | "kind" | "last">, readerId: string, readerLanguage: string, tr: Tr): string {
  const parts: string[] = [];
  if (c.students) parts.push(tr("About {name}", { name: studentName(c.students) }));
  else if (c.kind === "staff") parts.push(tr("Staff"));
  parts.push(previewText(c.last, readerId, readerLanguage, tr));
  return parts.join(" · ");
}

/**
 * The one message that shows "Seen": the reader's newest message, once another member has
 * read up to it. An automatic reply is the system speaking in the reader's name, not
 * something they wrote, so it never carries the mark.
 */
export function seenMessageId(messages: readonly MessageRow[], members: readonly ConversationMember[], readerId: string): string | null {
  let mine: MessageRow | undefined;
  for (let i = messages.length - 1; i >= 0 && !mine; i--) if (messages[i]!.sender_id === readerId && !messages[i]!.is_auto_reply) mine = messages[i];
  if (!mine) return null;
  const at = mine.created_at;
  return members.some((m) => m.user_id !== readerId && m.last_read_at !== null && m.last_read_at >= at) ? mine.id : null;
}

/**
 * Which messages (oldest first, as read) show their sender's name above them: others'
 * messages that start a run, that is whose next older message has another sender.
 */
export function namedMessageIds(messages: readonly MessageRow[], readerId: string): Set<string> {
  const named = new Set<string>();
  messages.forEach((m, i) => {
    if (m.sender_id === readerId) return;
    const older = i > 0 ? messages[i - 1] : undefined;
    if (!older || older.sender_id !== m.sender_id) named.add(m.id);
  });
  return named;
}

export function memberName(members: readonly ConversationMember[], userId: string | null, tr: Tr): string {
  const name = members.find((m) => m.user_id === userId)?.profiles?.full_name;
  return name || tr("Someone");
}

const CYCLE: Record<Sensitivity, Sensitivity> = { normal: "iep", iep: "medical", medical: "normal" };
export const nextSensitivity = (s: Sensitivity): Sensitivity => CYCLE[s];

/** Whether a message is worth asking the server to translate for this reader. */
export function wantsTranslation(m: MessageRow, readerId: string, readerLanguage: string): boolean {
  if (m.sender_id === readerId || isProtected(m) || m.deleted_at || !m.body.trim()) return false;
  if (!m.source_language || m.source_language === readerLanguage) return false;
  return !m.translations?.[readerLanguage];
}

export function mergedTranslations(stored: Translations | null, onDemand: Translations | undefined): Translations {
  return { ...(stored ?? {}), ...(onDemand ?? {}) };
}

/** Enter sends, Shift+Enter breaks the line, and Enter that ends an input method's composition is the method's. */
export function isSendKey(e: { key: string; shiftKey: boolean; isComposing?: boolean; keyCode?: number }): boolean {
  return e.key === "Enter" && !e.shiftKey && !e.isComposing && e.keyCode !== 229;
}

/** The text to send, or null when there is nothing to send or a send is under way. */
export function sendableText(text: string, sending: boolean): string | null {
  const trimmed = text.trim();
  return trimmed && !sending ? trimmed : null;
}

// ---------------------------------------------------------------- new conversation

export interface Candidate {
  id: string;
  name: string;
  role: string;
  kind: "guardian" | "staff";
  scope?: string;
}

const SCOPE_LABELS: Record<string, string> = { full: k("Case manager"), services: k("Service provider"), accommodations: k("Teacher") };
export const scopeLabel = (scope: string): string => SCOPE_LABELS[scope] ?? k("Staff");

/** "parent" → "Parent": the relationship as the family link holds it, first letter raised. */
export function relationshipLabel(relationship: string | null | undefined): string {
  const r = relationship ?? "";
  return r ? r[0]!.toUpperCase() + r.slice(1) : r;
}

/**
 * The people a conversation about this student may include: the family (without restricted
 * links, and for a family member without their own), then the team, never the user.
 * `role` holds an English text; the screen translates it.
 */
export function candidatesFor(student: Pick<Student, "student_guardians">, team: readonly TeamMember[], meId: string, isFamily: boolean): Candidate[] {
  const family: Candidate[] = (student.student_guardians ?? [])
    .filter((g) => !g.access_restricted && !(isFamily && g.user_id === meId))
    .map((g) => ({ id: g.user_id, name: g.profiles?.full_name || k("Family member"), role: relationshipLabel(g.relationship), kind: "guardian" }));
  const staff: Candidate[] = team.map((t) => ({ id: t.user_id, name: t.profiles?.full_name || k("Staff"), role: scopeLabel(t.scope), kind: "staff", scope: t.scope }));
  return [...family, ...staff].filter((c) => c.id !== meId);
}

/** Who is ticked once a student's people are known: staff write to the family, a family to the case managers. */
export function initialSelection(candidates: readonly Candidate[], isStaff: boolean): string[] {
  return candidates.filter((c) => (isStaff ? c.kind === "guardian" : c.kind === "staff" && c.scope === "full")).map((c) => c.id);
}

/** "Sam L.": the chip of a student in the picker. */
export function studentChipLabel(s: { first_name: string; preferred_name?: string | null; last_name: string }): string {
  const initial = s.last_name.trim()[0];
  return initial ? `${studentName(s)} ${initial}.` : studentName(s);
}
