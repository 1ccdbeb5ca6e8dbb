import { AVATAR_TONES, type Scheme, type Tone } from "./tokens";

export function initials(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "?";
  const first = [...words[0]!][0]!;
  const last = words.length > 1 ? [...words[words.length - 1]!][0]! : "";
  return (first + last).toUpperCase();
}

/** 31-hash over UTF-16 code units, so one name always gets the same tone. */
export function avatarToneIndex(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(31, h) + name.charCodeAt(i)) >>> 0;
  return h % 8;
}

export function avatarTone(name: string, scheme: Scheme): Tone {
  return AVATAR_TONES[scheme][avatarToneIndex(name)]!;
}
