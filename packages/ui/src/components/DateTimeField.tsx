import { useId, useState, type CSSProperties } from "react";
import { focusRing, useKeyboardInUse } from "../focus";
import { useTheme } from "../theme";
import { typeStyle } from "./layout";

const pad = (n: number) => String(n).padStart(2, "0");
export const toDateInput = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
export const toTimeInput = (d: Date) => `${pad(d.getHours())}:${pad(d.getMinutes())}`;

/**
 * A copy of `current` on the date typed as "YYYY-MM-DD", or null when a part
 * is missing. Year, month and day are set in one step: setting them one by
 * one turns 31 January into 3 March when the new month is February.
 */
export function withDate(current: Date, value: string): Date | null {
  const [y, m, d] = value.split("-").map(Number);
  if (!y || !m || !d) return null;
  const next = new Date(current);
  next.setFullYear(y, m - 1, d);
  return next;
}

/** A copy of `current` at the time typed as "HH:MM" (seconds cleared), or null when a part is not a number. */
export function withTime(current: Date, value: string): Date | null {
  const [h, min] = value.split(":");
  if (!h || !min || Number.isNaN(Number(h)) || Number.isNaN(Number(min))) return null;
  const next = new Date(current);
  next.setHours(Number(h), Number(min), 0, 0);
  return next;
}

export function DateTimeField({ label, value, onChange, mode = "datetime", minimumDate }: { label: string; value: Date; onChange: (next: Date) => void; mode?: "datetime" | "date" | "time"; minimumDate?: Date }) {
  const theme = useTheme();
  const id = useId();
  const [focused, setFocused] = useState<"date" | "time" | null>(null);
  const keyboard = useKeyboardInUse();
  const input = (which: "date" | "time"): CSSProperties => ({
    height: 52,
    boxSizing: "border-box",
    borderRadius: theme.radius.md,
    background: theme.colors.surface,
    color: theme.colors.text,
    colorScheme: theme.scheme,
    fontFamily: "inherit",
    ...typeStyle("body"),
    border: focused === which ? `2px solid ${theme.colors.primary}` : `1px solid ${theme.colors.borderInput}`,
    paddingInline: focused === which ? 15 : 16,
    ...focusRing(theme, focused === which && keyboard),
    minWidth: 0,
  });
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
      <span id={`${id}-label`} style={{ ...typeStyle("smallStrong"), color: theme.colors[focused ? "primary" : "textMuted"] }}>
        {label}
      </span>
      <div style={{ display: "flex", gap: 8 }}>
        {mode !== "time" ? (
          <input
            type="date"
            aria-label={label}
            value={toDateInput(value)}
            min={minimumDate ? toDateInput(minimumDate) : undefined}
            onFocus={() => setFocused("date")}
            onBlur={() => setFocused(null)}
            onChange={(e) => {
              const next = withDate(value, e.target.value);
              if (next) onChange(next);
            }}
            style={{ ...input("date"), flex: 1.4 }}
          />
        ) : null}
        {mode !== "date" ? (
          <input
            type="time"
            aria-label={mode === "time" ? label : `${label}, time`}
            value={toTimeInput(value)}
            step={300}
            onFocus={() => setFocused("time")}
            onBlur={() => setFocused(null)}
            onChange={(e) => {
              const next = withTime(value, e.target.value);
              if (next) onChange(next);
            }}
            style={{ ...input("time"), flex: 1 }}
          />
        ) : null}
      </div>
    </div>
  );
}
