import { useId, useState, type CSSProperties, type InputHTMLAttributes, type ReactNode, type Ref, type TextareaHTMLAttributes } from "react";
import { focusRing, useKeyboardInUse } from "../focus";
import { useInteraction } from "../interaction";
import { useTheme } from "../theme";
import { tint } from "../tint";
import { MIN_TOUCH, onDanger, type ColorToken } from "../tokens";
import { UI_TEXT } from "../uiText";
import { CheckMark } from "./CheckMark";
import { RadioGroup, useRadio } from "./RadioGroup";
import { Spinner } from "./feedback";
import { clampLines, Text, typeStyle } from "./layout";

const unset: CSSProperties = { all: "unset", boxSizing: "border-box", cursor: "pointer" };

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger" | "dangerSecondary";
export type ButtonSize = "sm" | "md" | "lg";

const SIZES: Record<ButtonSize, { minHeight: number; paddingInline: number; label: CSSProperties }> = {
  sm: { minHeight: 36, paddingInline: 16, label: typeStyle("smallStrong") },
  md: { minHeight: 44, paddingInline: 24, label: typeStyle("smallStrong") },
  lg: { minHeight: 52, paddingInline: 28, label: { ...typeStyle("smallStrong"), fontSize: 16, lineHeight: "22px" } },
};

export interface ButtonProps {
  label: string;
  variant?: ButtonVariant;
  size?: ButtonSize;
  loading?: boolean;
  disabled?: boolean;
  icon?: ReactNode;
  fullWidth?: boolean;
  style?: CSSProperties;
  onPress?: () => void;
  type?: "button" | "submit";
  /** A fuller name for assistive technology when the label alone is ambiguous ("Remove" → "Remove Ana Ortiz"). */
  accessibilityLabel?: string;
  /** For a button that shows and hides a section: reported as its expanded state. */
  expanded?: boolean;
}

export function Button({ label, variant = "primary", size = "md", loading, disabled, icon, fullWidth, style, onPress, type = "button", accessibilityLabel, expanded }: ButtonProps) {
  const theme = useTheme();
  const c = theme.colors;
  const inactive = !!disabled || !!loading;
  const ix = useInteraction(inactive);
  const [bg, fg, outline]: [string, string, string | undefined] = {
    primary: [c.primary, c.onPrimary, undefined],
    secondary: [c.primarySoft, c.onPrimarySoft, undefined],
    ghost: ["transparent", c.primary, undefined],
    danger: [c.danger, onDanger(theme.scheme), undefined],
    dangerSecondary: ["transparent", c.danger, c.borderInput],
  }[variant] as [string, string, string | undefined];
  const s = SIZES[size];
  const raised = (variant === "primary" || variant === "danger") && ix.hovered;
  return (
    <button
      type={type}
      onClick={inactive ? undefined : onPress}
      aria-label={accessibilityLabel}
      aria-expanded={expanded}
      aria-disabled={inactive || undefined}
      aria-busy={loading || undefined}
      {...ix.handlers}
      style={{
        ...unset,
        cursor: inactive ? "default" : "pointer",
        display: fullWidth ? "flex" : "inline-flex",
        width: fullWidth ? "100%" : undefined,
        alignSelf: fullWidth ? "stretch" : undefined,
        alignItems: "center",
        justifyContent: "center",
        gap: 8,
        borderRadius: theme.radius.pill,
        minHeight: s.minHeight,
        paddingInline: s.paddingInline,
        paddingBlock: 6,
        background: tint(bg, fg, { ...ix, disabled: inactive }),
        color: fg,
        border: outline ? `1px solid ${outline}` : undefined,
        boxShadow: raised ? theme.elevation.sm : "none",
        opacity: inactive ? 0.45 : 1,
        ...focusRing(theme, ix.focusVisible),
        ...style,
      }}
    >
      {loading ? <Spinner color={fg} size={16} /> : icon ? <span aria-hidden="true" style={{ display: "inline-flex" }}>{icon}</span> : null}
      <span style={{ ...s.label, letterSpacing: 0.1, textAlign: "center", ...clampLines(2) }}>{label}</span>
    </button>
  );
}

export function IconButton({ icon, label, onPress, tone = "default", disabled }: { icon: ReactNode; label: string; onPress?: () => void; tone?: "default" | "primary" | "outline"; disabled?: boolean }) {
  const theme = useTheme();
  const ix = useInteraction(disabled);
  const primary = tone === "primary";
  const base = primary ? theme.colors.primary : "transparent";
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onPress}
      {...ix.handlers}
      style={{
        ...unset,
        cursor: disabled ? "default" : "pointer",
        width: 44,
        height: 44,
        borderRadius: "50%",
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        flexShrink: 0,
        color: primary ? theme.colors.onPrimary : theme.colors.text,
        background: tint(base, primary ? theme.colors.onPrimary : theme.colors.text, ix),
        border: tone === "outline" ? `1px solid ${theme.colors.borderInput}` : undefined,
        opacity: disabled ? 0.45 : 1,
        ...focusRing(theme, ix.focusVisible),
      }}
    >
      {icon}
    </button>
  );
}

export function Fab({ label, icon, onPress, compact, style }: { label: string; icon: ReactNode; onPress?: () => void; compact?: boolean; style?: CSSProperties }) {
  const theme = useTheme();
  const ix = useInteraction();
  return (
    <button
      type="button"
      aria-label={label}
      title={compact ? label : undefined}
      onClick={onPress}
      {...ix.handlers}
      style={{
        ...unset,
        minWidth: 56,
        minHeight: 56,
        borderRadius: theme.radius.lg,
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        gap: 12,
        paddingInline: compact ? 0 : 20,
        background: tint(theme.colors.primaryContainer, theme.colors.onPrimaryContainer, ix),
        color: theme.colors.onPrimaryContainer,
        boxShadow: ix.hovered ? theme.elevation.lg : theme.elevation.md,
        ...focusRing(theme, ix.focusVisible),
        ...style,
      }}
    >
      <span aria-hidden="true" style={{ display: "inline-flex" }}>
        {icon}
      </span>
      {compact ? null : <span style={{ ...typeStyle("smallStrong"), fontSize: 15, ...clampLines(1) }}>{label}</span>}
    </button>
  );
}

type NativeInput = Omit<InputHTMLAttributes<HTMLInputElement>, "style"> & Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, "style">;

export interface TextFieldProps extends NativeInput {
  label: string;
  error?: string | null;
  hint?: ReactNode;
  right?: ReactNode;
  secureTextEntry?: boolean;
  multiline?: boolean;
  inputRef?: Ref<HTMLInputElement & HTMLTextAreaElement>;
  style?: CSSProperties;
}

export function TextField({ label, error, hint, right, secureTextEntry, multiline, inputRef, style, onFocus, onBlur, ...input }: TextFieldProps) {
  const theme = useTheme();
  const id = useId();
  const labelId = `${id}-label`;
  const messageId = `${id}-message`;
  const [focused, setFocused] = useState(false);
  const [revealed, setRevealed] = useState(false);
  const keyboard = useKeyboardInUse();
  const emphasized = focused || !!error;
  // addresses, passwords and codes are written left to right in every language
  const dir = input.dir ?? (secureTextEntry || input.type === "email" || input.type === "url" || input.type === "tel" || input.inputMode === "numeric" ? "ltr" : undefined);
  const outlineColor = error ? theme.colors.danger : focused ? theme.colors.primary : theme.colors.borderInput;
  const labelColor: ColorToken = error ? "danger" : focused ? "primary" : "textMuted";
  const inputCss: CSSProperties = {
    flex: 1,
    minWidth: 0,
    border: "none",
    outline: "none",
    background: "transparent",
    color: theme.colors.text,
    fontFamily: "inherit",
    ...typeStyle("body"),
    padding: "12px 0",
    resize: multiline ? "vertical" : undefined,
    alignSelf: multiline ? "stretch" : undefined,
  };
  const common = {
    id,
    dir,
    "aria-label": label,
    "aria-labelledby": labelId,
    "aria-invalid": error ? true : undefined,
    "aria-describedby": error || hint ? messageId : undefined,
    onFocus: (e: never) => {
      setFocused(true);
      onFocus?.(e);
    },
    onBlur: (e: never) => {
      setFocused(false);
      onBlur?.(e);
    },
  };
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 4, ...style }}>
      <label id={labelId} htmlFor={id} style={{ ...typeStyle("smallStrong"), color: theme.colors[labelColor] }}>
        {label}
      </label>
      <div
        style={{
          display: "flex",
          alignItems: multiline ? "flex-start" : "center",
          borderRadius: theme.radius.md,
          background: theme.colors.surface,
          minHeight: multiline ? 120 : 52,
          boxSizing: "border-box",
          border: `${emphasized ? 2 : 1}px solid ${outlineColor}`,
          paddingInline: emphasized ? 15 : 16,
          paddingBlock: emphasized ? 0 : 1,
          // the same ring as every other control while the keyboard is in use; the outline alone was too faint a sign
          ...focusRing(theme, focused && keyboard),
        }}
      >
        {multiline ? (
          <textarea ref={inputRef} {...(input as TextareaHTMLAttributes<HTMLTextAreaElement>)} {...common} style={{ ...inputCss, minHeight: 96 }} />
        ) : (
          <input ref={inputRef} {...(input as InputHTMLAttributes<HTMLInputElement>)} {...common} type={secureTextEntry ? (revealed ? "text" : "password") : input.type} style={inputCss} />
        )}
        {secureTextEntry ? <PasswordToggle revealed={revealed} onToggle={() => setRevealed((r) => !r)} /> : right}
      </div>
      {error ? (
        <span id={messageId} role="alert" aria-live="polite" style={{ ...typeStyle("small"), color: theme.colors.danger }}>
          {error}
        </span>
      ) : hint ? (
        <span id={messageId} style={{ ...typeStyle("small"), color: theme.colors.textSubtle }}>
          {hint}
        </span>
      ) : null}
    </div>
  );
}

function PasswordToggle({ revealed, onToggle }: { revealed: boolean; onToggle: () => void }) {
  const theme = useTheme();
  const ix = useInteraction();
  return (
    <button
      type="button"
      onClick={onToggle}
      aria-label={revealed ? UI_TEXT.hidePassword : UI_TEXT.showPassword}
      {...ix.handlers}
      style={{ ...unset, minHeight: MIN_TOUCH, paddingInline: 8, borderRadius: theme.radius.sm, color: theme.colors.primary, ...typeStyle("label"), background: tint("transparent", theme.colors.text, ix), ...focusRing(theme, ix.focusVisible, 0) }}
    >
      {revealed ? UI_TEXT.hide : UI_TEXT.show}
    </button>
  );
}

/** With `error`, the message shows right under the box it is about, and the box reads as invalid. */
export function Checkbox({ checked, onChange, label, description, disabled, error }: { checked: boolean; onChange: (next: boolean) => void; label: ReactNode; description?: ReactNode; disabled?: boolean; error?: string | null }) {
  const theme = useTheme();
  const ix = useInteraction(disabled);
  const labelId = useId();
  const messageId = `${labelId}-message`;
  const box = (
    <div
      role="checkbox"
      aria-checked={checked}
      aria-disabled={disabled || undefined}
      aria-labelledby={labelId}
      aria-invalid={error ? true : undefined}
      aria-describedby={error ? messageId : undefined}
      tabIndex={disabled ? -1 : 0}
      onClick={() => !disabled && onChange(!checked)}
      onKeyDown={(e) => {
        if (!disabled && (e.key === " " || e.key === "Enter")) {
          e.preventDefault();
          onChange(!checked);
        }
      }}
      {...ix.handlers}
      style={{ display: "flex", gap: 12, alignItems: description ? "flex-start" : "center", minHeight: MIN_TOUCH, cursor: disabled ? "default" : "pointer", opacity: disabled ? 0.45 : 1, borderRadius: theme.radius.sm, ...focusRing(theme, ix.focusVisible) }}
    >
      <span
        aria-hidden="true"
        style={{ width: 20, height: 20, boxSizing: "border-box", borderRadius: 4, flexShrink: 0, marginTop: description ? 2 : 0, border: `2px solid ${checked ? theme.colors.primary : error ? theme.colors.danger : theme.colors.textMuted}`, background: checked ? theme.colors.primary : "transparent", display: "inline-flex", alignItems: "center", justifyContent: "center" }}
      >
        {checked ? <CheckMark color={theme.colors.onPrimary} size={14} /> : null}
      </span>
      <span style={{ display: "flex", flexDirection: "column" }}>
        <span id={labelId} style={{ ...typeStyle("body"), color: theme.colors.text }}>
          {label}
        </span>
        {description ? (
          <Text variant="small" color="textMuted">
            {description}
          </Text>
        ) : null}
      </span>
    </div>
  );
  if (!error) return box;
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
      {box}
      <span id={messageId} role="alert" aria-live="polite" style={{ ...typeStyle("small"), color: theme.colors.danger, paddingInlineStart: 32 }}>
        {error}
      </span>
    </div>
  );
}

export function Field({ label, hint, children }: { label: ReactNode; hint?: ReactNode; children: ReactNode }) {
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
      <Text variant="smallStrong" color="textMuted">
        {label}
      </Text>
      {hint ? (
        <Text variant="small" color="textSubtle">
          {hint}
        </Text>
      ) : null}
      {children}
    </div>
  );
}

export function Switch({ value, onValueChange, accessibilityLabel, disabled, tone = "primary" }: { value: boolean; onValueChange: (next: boolean) => void; accessibilityLabel?: string; disabled?: boolean; tone?: "primary" | "danger" }) {
  const theme = useTheme();
  const ix = useInteraction(disabled);
  const on = tone === "danger" ? theme.colors.danger : theme.colors.primary;
  const onThumb = tone === "danger" ? onDanger(theme.scheme) : theme.colors.onPrimary;
  return (
    <button
      type="button"
      role="switch"
      aria-checked={value}
      aria-label={accessibilityLabel}
      disabled={disabled}
      onClick={() => onValueChange(!value)}
      {...ix.handlers}
      style={{
        ...unset,
        cursor: disabled ? "default" : "pointer",
        width: 52,
        height: 32,
        borderRadius: 16,
        flexShrink: 0,
        border: `2px solid ${value ? on : theme.colors.borderInput}`,
        background: tint(value ? on : theme.colors.surfaceMuted, theme.colors.text, ix),
        display: "flex",
        alignItems: "center",
        justifyContent: value ? "flex-end" : "flex-start",
        padding: value ? 2 : 6,
        opacity: disabled ? 0.45 : 1,
        ...focusRing(theme, ix.focusVisible),
      }}
    >
      <span aria-hidden="true" style={{ width: value ? 24 : 16, height: value ? 24 : 16, borderRadius: "50%", background: value ? onThumb : theme.colors.borderInput, display: "inline-flex", alignItems: "center", justifyContent: "center" }}>
        {value ? <CheckMark color={on} size={14} /> : null}
      </span>
    </button>
  );
}

export function SwitchRow({ title, description, value, onValueChange, accessibilityLabel, disabled, tone }: { title: string; description?: ReactNode; value: boolean; onValueChange: (next: boolean) => void; accessibilityLabel?: string; disabled?: boolean; tone?: "primary" | "danger" }) {
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 16, minHeight: MIN_TOUCH }}>
      <div style={{ flex: 1, minWidth: 0 }}>
        <Text variant="bodyStrong" as="div">
          {title}
        </Text>
        {description ? (
          <Text variant="small" color="textMuted" as="div">
            {description}
          </Text>
        ) : null}
      </div>
      <Switch value={value} onValueChange={onValueChange} accessibilityLabel={accessibilityLabel ?? title} disabled={disabled} tone={tone} />
    </div>
  );
}

/** A chip of exclusive choices sits in a `RadioGroup` and gives its `value` there. */
export function Chip({ label, selected, onPress, leading, trailing, role = "radio", accessibilityLabel, lang, value }: { label: string; selected?: boolean; onPress?: () => void; leading?: ReactNode; trailing?: ReactNode; role?: "radio" | "checkbox" | "button"; accessibilityLabel?: string; lang?: string; value?: string }) {
  const theme = useTheme();
  const ix = useInteraction();
  const radio = useRadio(value ?? label);
  const base = selected ? theme.colors.primarySoft : theme.colors.surface;
  return (
    <button
      type="button"
      role={role}
      aria-checked={role === "button" ? undefined : !!selected}
      aria-pressed={role === "button" ? !!selected : undefined}
      aria-label={accessibilityLabel ?? label}
      lang={lang}
      {...(role === "radio" ? radio : {})}
      onClick={onPress}
      {...ix.handlers}
      style={{
        ...unset,
        minHeight: 36,
        borderRadius: theme.radius.sm,
        paddingInline: 14,
        display: "inline-flex",
        alignItems: "center",
        gap: 6,
        border: `1px solid ${selected ? theme.colors.primarySoft : theme.colors.borderInput}`,
        background: tint(base, theme.colors.text, ix),
        ...focusRing(theme, ix.focusVisible),
      }}
    >
      {leading ?? (selected ? <CheckMark color={theme.colors.onPrimarySoft} /> : null)}
      <span style={{ ...typeStyle("smallStrong"), color: theme.colors[selected ? "onPrimarySoft" : "textMuted"], ...clampLines(1) }}>{label}</span>
      {trailing}
    </button>
  );
}

export function SegmentedControl<T extends string>({ options, value, onChange, label }: { options: { value: T; label: string }[]; value: T; onChange: (value: T) => void; label: string }) {
  const theme = useTheme();
  return (
    <RadioGroup label={label} values={options.map((o) => o.value)} value={value} onChange={onChange} style={{ display: "flex", border: `1px solid ${theme.colors.borderInput}`, borderRadius: theme.radius.pill, overflow: "hidden" }}>
      {options.map((option, i) => (
        <Segment key={option.value} value={option.value} label={option.label} selected={option.value === value} first={i === 0} onPress={() => onChange(option.value)} />
      ))}
    </RadioGroup>
  );
}

function Segment({ value, label, selected, first, onPress }: { value: string; label: string; selected: boolean; first: boolean; onPress: () => void }) {
  const theme = useTheme();
  const ix = useInteraction();
  const radio = useRadio(value);
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      {...radio}
      onClick={onPress}
      {...ix.handlers}
      style={{
        ...unset,
        flex: 1,
        minHeight: 42,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        gap: 6,
        paddingInline: 12,
        borderInlineStart: first ? undefined : `1px solid ${theme.colors.borderInput}`,
        background: tint(selected ? theme.colors.primarySoft : "transparent", theme.colors.text, ix),
        ...focusRing(theme, ix.focusVisible, -3),
      }}
    >
      {selected ? <CheckMark color={theme.colors.onPrimarySoft} /> : null}
      <span style={{ ...typeStyle("label"), color: theme.colors[selected ? "onPrimarySoft" : "text"] }}>{label}</span>
    </button>
  );
}
