import { describe, expect, it } from "vitest";
import { avatarTone, avatarToneIndex, initials } from "./avatar";
import { withDate, withTime } from "./components/DateTimeField";
import { chooseLanguage } from "./i18n/I18nProvider";
import { mix, tint } from "./tint";
import { AVATAR_TONES, COLORS } from "./tokens";

describe("tints", () => {
  it.each([
    ["#000000", "#ffffff", 0.5, "#808080"],
    ["#0E6B63", "#FFFFFF", 0.08, "#21776f"],
    ["#FFFFFF", "#171D1B", 0.12, "#e3e4e4"],
    ["transparent", "#0E6B63", 0.08, "rgba(14, 107, 99, 0.08)"],
    ["#0E6B63", "rgba(0, 0, 0, 0.5)", 0.12, "#0E6B63"],
    ["#abc", "#ffffff", 0.5, "rgba(255, 255, 255, 0.5)"],
  ])("mix(%s, %s, %d)", (base, overlay, amount, expected) => expect(mix(base, overlay, amount)).toBe(expected));

  it("hovers at 8%, presses at 12% (pressed wins), and leaves disabled colours alone", () => {
    const ghost = (state: object) => tint("transparent", COLORS.light.primary, state);
    expect(ghost({ hovered: true })).toBe("rgba(14, 107, 99, 0.08)");
    expect(ghost({ hovered: true, pressed: true })).toBe("rgba(14, 107, 99, 0.12)");
    expect(ghost({})).toBe("transparent");
    expect(tint("#0E6B63", "#FFFFFF", { hovered: true, disabled: true })).toBe("#0E6B63");
  });
});

describe("avatars", () => {
  it.each([
    ["   ", "?"],
    ["", "?"],
    [null, "?"],
    ["maya", "M"],
    ["  ana maría  lópez ", "AL"],
    ["Jean Luc Picard", "JP"],
    ["éa ôb", "ÉÔ"],
  ])("initials of %j", (name, expected) => expect(initials(name)).toBe(expected));

  it("hashes UTF-16 code units with wrap-around, so a name keeps its tone", () => {
    // "Ab": 31 × 65 + 98 = 2113 → 2113 mod 8 = 1
    expect(avatarToneIndex("Ab")).toBe(1);
    expect(avatarToneIndex("")).toBe(0);
    // long names overflow 32 bits; the result still lands in range and is stable
    const long = "Maximilian Alexander Rodríguez-Villanueva de la Cruz";
    expect(avatarToneIndex(long)).toBe(avatarToneIndex(long));
    let h = 0n;
    for (const c of long.split("")) h = (31n * h + BigInt(c.charCodeAt(0))) % 2n ** 32n;
    expect(avatarToneIndex(long)).toBe(Number(h % 8n));
    expect(avatarTone("Ab", "dark")).toBe(AVATAR_TONES.dark[1]);
  });
});

describe("date and time edits", () => {
  const jan31 = new Date(2026, 0, 31, 14, 45, 30, 5);

  it("moves to another month in one step (no roll-over from the 31st)", () => {
    const next = withDate(jan31, "2026-02-14")!;
    expect([next.getFullYear(), next.getMonth(), next.getDate(), next.getHours(), next.getMinutes()]).toEqual([2026, 1, 14, 14, 45]);
    expect(jan31.getMonth()).toBe(0); // the current value is not mutated
  });

  it.each(["", "2026-00-10", "2026-02", "0000-01-01"])("ignores the incomplete date %j", (v) => expect(withDate(jan31, v)).toBeNull());

  it("sets hour and minute and clears seconds", () => {
    const next = withTime(jan31, "09:05")!;
    expect([next.getDate(), next.getHours(), next.getMinutes(), next.getSeconds(), next.getMilliseconds()]).toEqual([31, 9, 5, 0, 0]);
    expect(withTime(jan31, "")).toBeNull();
    expect(withTime(jan31, "ab:10")).toBeNull();
  });
});

describe("interface language", () => {
  it.each([
    [{ profileLanguage: "es", signedIn: true, stored: "fr", device: "ja" }, "es"],
    [{ profileLanguage: "klingon", signedIn: true, stored: "fr", device: "ja" }, "fr"],
    [{ profileLanguage: "es", signedIn: false, stored: "fr", device: "ja" }, "fr"],
    [{ profileLanguage: null, signedIn: true, stored: "bogus", device: "ja" }, "ja"],
    [{ profileLanguage: undefined, signedIn: false, stored: null, device: "en" }, "en"],
  ])("%j → %s", (inputs, lang) => expect(chooseLanguage(inputs)).toBe(lang));
});
