import type { CSSProperties } from "react";
import { useSyncExternalStore } from "react";
import type { Theme } from "./tokens";

/**
 * One page-wide flag: the keyboard is in use. Focus rings show only while it
 * is set, so focus gained by a click or tap draws no ring.
 */
let keyboardInUse = false;
const listeners = new Set<() => void>();
let installed = false;

function set(value: boolean) {
  if (keyboardInUse === value) return;
  keyboardInUse = value;
  listeners.forEach((l) => l());
}

export function installKeyboardFlag(target: Document = document): void {
  if (installed) return;
  installed = true;
  // capture phase: observed before the page's own handlers
  target.addEventListener("keydown", (e) => !e.metaKey && !e.ctrlKey && !e.altKey && set(true), true);
  target.addEventListener("pointerdown", () => set(false), true);
  target.addEventListener("mousedown", () => set(false), true);
}

function subscribe(listener: () => void) {
  if (typeof document !== "undefined") installKeyboardFlag();
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useKeyboardInUse(): boolean {
  return useSyncExternalStore(subscribe, () => keyboardInUse, () => false);
}

export function focusRing(theme: Theme, focused: boolean, offset = 2): CSSProperties {
  if (!focused) return { outline: "none" };
  return { outline: `3px solid ${theme.colors.focusRing}`, outlineOffset: offset };
}
