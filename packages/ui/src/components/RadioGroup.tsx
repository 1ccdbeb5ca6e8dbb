import { createContext, useContext, useRef, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";

/**
 * The option a key press moves to in a group of `count` exclusive choices, or
 * null for a key the group leaves alone. Arrows wrap around as the platform's
 * own radio groups do; left and right swap in a right-to-left layout, so the
 * arrow always points the way the choice moves on screen.
 */
export function radioKeyTarget(key: string, index: number, count: number, rtl: boolean): number | null {
  if (count === 0) return null;
  const forward = key === "ArrowDown" || key === (rtl ? "ArrowLeft" : "ArrowRight");
  const backward = key === "ArrowUp" || key === (rtl ? "ArrowRight" : "ArrowLeft");
  if (forward) return (index + 1) % count;
  if (backward) return (index - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

const RadioContext = createContext<string | null | undefined>(undefined);

/**
 * What an option of a `RadioGroup` spreads on its element: only the chosen
 * option (or the first, while none is) is a Tab stop, so the whole group is
 * one. Outside a group it adds nothing.
 */
export function useRadio(value: string): { tabIndex?: number; "data-radio-value"?: string } {
  const tabStop = useContext(RadioContext);
  if (tabStop === undefined) return {};
  return { tabIndex: value === tabStop ? 0 : -1, "data-radio-value": value };
}

export interface RadioGroupProps<T extends string> {
  /** The group's accessible name. */
  label: string;
  /** Every option's value, in the order they are shown. */
  values: readonly T[];
  value: T | null | undefined;
  onChange: (value: T) => void;
  style?: CSSProperties;
  /** The options; each marks its element with `useRadio(value)` and role "radio". */
  children: ReactNode;
}

/**
 * A group of exclusive choices that behaves as the platform's radio group: one
 * Tab stop, and the arrow keys, Home and End move both focus and the choice.
 */
export function RadioGroup<T extends string>({ label, values, value, onChange, style, children }: RadioGroupProps<T>) {
  const ref = useRef<HTMLDivElement>(null);
  const tabStop = value != null && values.includes(value) ? value : (values[0] ?? null);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const group = ref.current;
    const current = (e.target as HTMLElement).closest<HTMLElement>("[data-radio-value]");
    if (!group || !current || e.altKey || e.ctrlKey || e.metaKey) return;
    const rtl = (group.closest<HTMLElement>("[dir]")?.dir ?? "") === "rtl";
    const next = radioKeyTarget(e.key, values.indexOf(current.dataset.radioValue as T), values.length, rtl);
    if (next === null) return;
    e.preventDefault();
    const target = values[next]!;
    [...group.querySelectorAll<HTMLElement>("[data-radio-value]")].find((el) => el.dataset.radioValue === target)?.focus();
    if (target !== value) onChange(target);
  };

  return (
    <div ref={ref} role="radiogroup" aria-label={label} onKeyDown={onKeyDown} style={style}>
      <RadioContext.Provider value={tabStop}>{children}</RadioContext.Provider>
    </div>
  );
}
