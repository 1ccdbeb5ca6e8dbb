/** One page-wide locale for dates and times, kept equal to the interface language. */
let formatLocale: string | undefined;

export function setFormatLocale(language: string): void {
  formatLocale = language === "zh-Hant" ? "zh-TW" : language;
}

export function getFormatLocale(): string | undefined {
  return formatLocale;
}

type Timestamp = string | number | Date;

const toDate = (value: Timestamp): Date => (value instanceof Date ? value : new Date(value));

function fmt(value: Timestamp, options: Intl.DateTimeFormatOptions): string {
  return new Intl.DateTimeFormat(formatLocale, options).format(toDate(value));
}

export function timeLabel(value: Timestamp): string {
  return fmt(value, { hour: "numeric", minute: "2-digit" });
}

export function longTime(value: Timestamp): string {
  return fmt(value, { weekday: "short", month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}

export function dayLabel(value: Timestamp): string {
  return fmt(value, { weekday: "long", month: "long", day: "numeric" });
}

export function shortDate(value: Timestamp): string {
  return fmt(value, { month: "short", day: "numeric", year: "numeric" });
}

export function timeRange(start: Timestamp, end: Timestamp): string {
  const day = fmt(start, { weekday: "short", month: "short", day: "numeric" });
  return `${day}, ${timeLabel(start)} – ${timeLabel(end)}`;
}

function relative(value: number, unit: Intl.RelativeTimeFormatUnit, style: "long" | "narrow"): string | null {
  try {
    return new Intl.RelativeTimeFormat(formatLocale, { numeric: "auto", style }).format(value, unit);
  } catch {
    return null;
  }
}

/** Compact age of a timestamp for lists: now, minutes, time today, weekday, or month and day. */
export function shortTime(value: Timestamp | null | undefined, now: Date = new Date()): string {
  if (value === null || value === undefined || value === "") return "";
  const date = toDate(value);
  const seconds = (now.getTime() - date.getTime()) / 1000;
  if (seconds < 60) return relative(0, "second", "long") ?? "now";
  if (seconds < 3600) {
    const minutes = Math.floor(seconds / 60);
    return relative(-minutes, "minute", "narrow") ?? `${minutes}m`;
  }
  if (seconds < 86_400 && date.getDate() === now.getDate()) return timeLabel(date);
  if (seconds < 518_400) return fmt(date, { weekday: "short" });
  return fmt(date, { month: "short", day: "numeric" });
}

export function currentSchoolYear(date: Date = new Date()): string {
  const year = date.getFullYear();
  return date.getMonth() >= 6 ? `${year}-${year + 1}` : `${year - 1}-${year}`;
}

export function deviceTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "America/Chicago";
  } catch {
    return "America/Chicago";
  }
}

export interface NamedStudent {
  first_name: string;
  preferred_name?: string | null;
}

export function studentName(student: NamedStudent): string {
  return student.preferred_name ? student.preferred_name : student.first_name;
}

export interface TitledConversation {
  title?: string | null;
  conversation_members?: { user_id: string; profiles?: { full_name?: string | null } | null }[] | null;
}

export function conversationTitle(conversation: TitledConversation, viewerId: string | null | undefined, fallback = "Someone"): string {
  if (conversation.title) return conversation.title;
  const names = (conversation.conversation_members ?? [])
    .filter((m) => m.user_id !== viewerId)
    .map((m) => m.profiles?.full_name ?? fallback);
  if (names.length <= 2) return names.join(" & ");
  return `${names.slice(0, 2).join(", ")} +${names.length - 2}`;
}

/** US dollars from integer cents, independent of the interface language. */
export function money(cents: number): string {
  const sign = cents < 0 ? "-" : "";
  const abs = Math.abs(cents);
  return abs % 100 === 0 ? `${sign}$${abs / 100}` : `${sign}$${(abs / 100).toFixed(2)}`;
}

export async function saveTextFile(name: string, text: string, mime = "application/json"): Promise<void> {
  const url = URL.createObjectURL(new Blob([text], { type: mime }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}
