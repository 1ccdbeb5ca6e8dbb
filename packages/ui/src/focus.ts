import type { CSSProperties, RefObject } from "react";
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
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

/**
 * After a refused submit, focus goes to the first field in error, so the person
 * lands on the problem instead of hunting for it (on a phone it may be far above
 * the button). Attach `ref` to the form and call `refused()` each time it
 * refuses; the focus moves once the messages are drawn.
 */
export function useFocusFirstInvalid<T extends HTMLElement>(): { ref: RefObject<T | null>; refused: () => void } {
  const ref = useRef<T>(null);
  const [refusals, setRefusals] = useState(0);
  useEffect(() => {
    if (refusals > 0) ref.current?.querySelector<HTMLElement>('[aria-invalid="true"]')?.focus();
  }, [refusals]);
  const refused = useCallback(() => setRefusals((n) => n + 1), []);
  return { ref, refused };
}
