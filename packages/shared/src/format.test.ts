import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  conversationTitle,
  currentSchoolYear,
  dayLabel,
  longTime,
  money,
  setFormatLocale,
  shortDate,
  shortTime,
  studentName,
  timeLabel,
  timeRange,
} from "./format";

beforeEach(() => setFormatLocale("en"));
afterEach(() => setFormatLocale("en"));

describe("shortTime", () => {
  const at = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s);
  const now = at(2026, 3, 10, 8, 0);

  it.each([
    ["30 s in the future", at(2026, 3, 10, 8, 0, 30), now, "now"],
    ["just now", at(2026, 3, 10, 7, 59, 30), now, "now"],
    ["20 min across midnight", at(2026, 3, 9, 23, 50), at(2026, 3, 10, 0, 10), "20m ago"],
    ["earlier today", at(2026, 3, 10, 6, 5), now, timeLabel(at(2026, 3, 10, 6, 5))],
    ["9 h ago on another day", at(2026, 3, 9, 23, 0), now, "Mon"],
    ["exactly six days", at(2026, 3, 4, 8, 0), now, "Mar 4"],
    ["a month ago", at(2026, 2, 1, 8, 0), now, "Feb 1"],
  ])("%s", (_, then, seenAt, expected) => {
    expect(shortTime(then.toISOString(), seenAt)).toBe(expected);
  });

  it("is empty for an empty timestamp", () => {
    expect(shortTime("")).toBe("");
    expect(shortTime(null)).toBe("");
  });
});

describe("date formats", () => {
  const t = new Date(2025, 2, 4, 15, 7);

  it("writes English dates", () => {
    expect(longTime(t)).toBe("Tue, Mar 4, 3:07 PM");
    expect(dayLabel(t)).toBe("Tuesday, March 4");
    expect(shortDate(t)).toBe("Mar 4, 2025");
    expect(timeRange(new Date(2025, 2, 4, 15), new Date(2025, 2, 5, 15, 15))).toBe("Tue, Mar 4, 3:00 PM – 3:15 PM");
  });

  it("formats Traditional Chinese as zh-TW", () => {
    setFormatLocale("zh-Hant");
    expect(shortDate(t)).toBe(new Intl.DateTimeFormat("zh-TW", { month: "short", day: "numeric", year: "numeric" }).format(t));
  });
});

describe("currentSchoolYear", () => {
  it.each([
    [new Date(2026, 5, 30), "2025-2026"],
    [new Date(2026, 6, 1), "2026-2027"],
    [new Date(2025, 7, 15), "2025-2026"],
    [new Date(2026, 2, 15), "2025-2026"],
  ])("%s → %s", (date, year) => expect(currentSchoolYear(date)).toBe(year));
});

describe("names", () => {
  it.each([
    [{ first_name: "Maya", preferred_name: "" }, "Maya"],
    [{ first_name: "Maya", preferred_name: null }, "Maya"],
    [{ first_name: "Maya", preferred_name: "Mimi" }, "Mimi"],
  ])("studentName %j", (s, name) => expect(studentName(s)).toBe(name));

  const member = (user_id: string, full_name?: string | null) => ({ user_id, profiles: full_name === undefined ? null : { full_name } });

  it.each([
    [{ title: "Team Maya", conversation_members: [member("me"), member("a", "Ann")] }, "Team Maya"],
    [{ title: "", conversation_members: [member("me", "Me"), member("a")] }, "Someone"],
    [{ title: null, conversation_members: [member("a", "Ann"), member("me", "Me"), member("b", "Bo")] }, "Ann & Bo"],
    [{ conversation_members: [member("me")] }, ""],
    [{ conversation_members: ["a", "b", "c", "d", "e"].map((id) => member(id, id.toUpperCase())) }, "A, B +3"],
  ])("conversationTitle %#", (c, title) => expect(conversationTitle(c, "me")).toBe(title));
});

describe("money", () => {
  it.each([
    [0, "$0"],
    [99, "$0.99"],
    [500, "$5"],
    [1250, "$12.50"],
    [100000, "$1000"],
  ])("%i cents → %s", (cents, text) => expect(money(cents)).toBe(text));
});
