import type { CSSProperties, HTMLAttributes, ReactNode } from "react";
import { avatarTone, initials } from "../avatar";
import { focusRing } from "../focus";
import { useInteraction } from "../interaction";
import { useTheme } from "../theme";
import { tint } from "../tint";
import { spacing, type ColorToken, type SpaceName } from "../tokens";
import { clampLines, Text, typeStyle } from "./layout";

const INLINE_HIDDEN: CSSProperties = { fontSize: 0, lineHeight: 0 };
const VISUALLY_HIDDEN: CSSProperties = { position: "absolute", width: 1, height: 1, overflow: "hidden", clip: "rect(0 0 0 0)", whiteSpace: "nowrap" };

export type CardTone = "surface" | "muted" | "primary" | "sensitive" | "warning" | "danger";
const CARD_BG: Record<CardTone, ColorToken> = {
  surface: "surface",
  muted: "surfaceMuted",
  primary: "primarySoft",
  sensitive: "sensitiveSoft",
  warning: "warningSoft",
  danger: "dangerSoft",
};

export function Card({ tone = "surface", padding = "xl", style, ...rest }: HTMLAttributes<HTMLDivElement> & { tone?: CardTone; padding?: SpaceName }) {
  const theme = useTheme();
  const surface = tone === "surface";
  return (
    <div
      style={{
        borderRadius: theme.radius.xl,
        padding: spacing[padding],
        display: "flex",
        flexDirection: "column",
        gap: 12,
        background: theme.colors[CARD_BG[tone]],
        boxShadow: surface ? theme.elevation.sm : "none",
        border: surface && theme.scheme === "dark" ? `1px solid ${theme.colors.border}` : undefined,
        ...style,
      }}
      {...rest}
    />
  );
}

export function PressableCard({ onPress, accessibilityLabel, accessibilityHint, padding = "xl", style, children }: { onPress: () => void; accessibilityLabel?: string; accessibilityHint?: string; padding?: SpaceName; style?: CSSProperties; children?: ReactNode }) {
  const theme = useTheme();
  const ix = useInteraction();
  return (
    <button
      type="button"
      onClick={onPress}
      aria-label={accessibilityLabel}
      aria-description={accessibilityHint}
      {...ix.handlers}
      style={{
        all: "unset",
        boxSizing: "border-box",
        cursor: "pointer",
        display: "flex",
        flexDirection: "column",
        gap: 12,
        borderRadius: theme.radius.xl,
        padding: spacing[padding],
        background: tint(theme.colors.surface, theme.colors.text, ix),
        boxShadow: ix.hovered ? theme.elevation.md : theme.elevation.sm,
        border: theme.scheme === "dark" ? `1px solid ${theme.colors.border}` : undefined,
        ...focusRing(theme, ix.focusVisible),
        ...style,
      }}
    >
      {children}
    </button>
  );
}

export type IconTone = "primary" | "neutral" | "sensitive" | "warning" | "danger" | "success";
const ICON_TILE: Record<IconTone, [ColorToken, ColorToken]> = {
  primary: ["primarySoft", "onPrimarySoft"],
  neutral: ["surfaceMuted", "textMuted"],
  sensitive: ["sensitiveSoft", "sensitive"],
  warning: ["warningSoft", "warning"],
  danger: ["dangerSoft", "danger"],
  success: ["successSoft", "success"],
};

export function IconTile({ icon, tone = "primary", size = 40 }: { icon: ReactNode; tone?: IconTone; size?: number }) {
  const theme = useTheme();
  const [bg, fg] = ICON_TILE[tone];
  return (
    <span aria-hidden="true" style={{ width: size, height: size, borderRadius: "50%", flexShrink: 0, display: "inline-flex", alignItems: "center", justifyContent: "center", background: theme.colors[bg], color: theme.colors[fg] }}>
      {icon}
    </span>
  );
}

/** `level`: the card title's heading level, one below the heading the card sits under (default 3). */
export function CardHeader({ title, subtitle, icon, action, tone = "primary", level = 3 }: { title: ReactNode; subtitle?: ReactNode; icon?: ReactNode; action?: ReactNode; tone?: IconTone; level?: 2 | 3 | 4 }) {
  return (
    <div style={{ display: "flex", gap: 12, alignItems: subtitle ? "flex-start" : "center" }}>
      {icon ? <IconTile icon={icon} tone={tone} /> : null}
      <div style={{ flex: 1, minWidth: 0 }}>
        <Text variant="heading" role="heading" aria-level={level} style={{ fontSize: 18, lineHeight: "26px", display: "block" }}>
          {title}
        </Text>
        {subtitle ? (
          <Text variant="small" color="textMuted" as="p">
            {subtitle}
          </Text>
        ) : null}
      </div>
      {action}
    </div>
  );
}

export function EmptyState({ icon, title, body, action, compact }: { icon?: ReactNode; title: ReactNode; body?: ReactNode; action?: ReactNode; compact?: boolean }) {
  const theme = useTheme();
  return (
    <div style={{ background: theme.colors.surfaceMuted, borderRadius: theme.radius.xl, padding: `${compact ? 24 : 48}px 24px`, display: "flex", flexDirection: "column", alignItems: "center", gap: 12, textAlign: "center" }}>
      {icon ? (
        <span aria-hidden="true" style={{ width: 72, height: 72, borderRadius: "50%", background: theme.colors.primarySoft, color: theme.colors.onPrimarySoft, display: "inline-flex", alignItems: "center", justifyContent: "center" }}>
          {icon}
        </span>
      ) : null}
      <Text variant="title" align="center">
        {title}
      </Text>
      {body ? (
        <Text color="textMuted" align="center" as="p" style={{ maxWidth: 440 }}>
          {body}
        </Text>
      ) : null}
      {action ? <div style={{ marginTop: 12 }}>{action}</div> : null}
    </div>
  );
}

export function Stat({ label, value, hint }: { label: ReactNode; value: ReactNode; hint?: ReactNode }) {
  const theme = useTheme();
  return (
    <div style={{ background: theme.colors.surfaceMuted, borderRadius: theme.radius.xl, flex: "1 1 160px", padding: "20px 24px", display: "flex", flexDirection: "column", gap: 4 }}>
      <Text variant="smallStrong" color="textMuted">
        {label}
      </Text>
      <span style={{ ...typeStyle("display"), fontSize: 34, lineHeight: "42px", color: theme.colors.text }}>{value}</span>
      {hint ? (
        <Text variant="small" color="textSubtle">
          {hint}
        </Text>
      ) : null}
    </div>
  );
}

export type BannerTone = "info" | "warning" | "danger" | "sensitive" | "success";
const BANNER: Record<BannerTone, [ColorToken, ColorToken]> = {
  info: ["primarySoft", "onPrimarySoft"],
  warning: ["warningSoft", "warning"],
  danger: ["dangerSoft", "danger"],
  sensitive: ["sensitiveSoft", "sensitive"],
  success: ["successSoft", "success"],
};

export function Banner({ title, body, tone = "info", icon, action }: { title?: ReactNode; body?: ReactNode; tone?: BannerTone; icon?: ReactNode; action?: ReactNode }) {
  const theme = useTheme();
  const [bg, fg] = BANNER[tone];
  const alert = tone === "danger" || tone === "warning";
  return (
    <div role={alert ? "alert" : undefined} style={{ background: theme.colors[bg], borderRadius: 20, padding: "16px 20px", display: "flex", flexDirection: "column", gap: 8 }}>
      <div style={{ display: "flex", gap: 12, alignItems: "flex-start" }}>
        {icon ? (
          <span aria-hidden="true" style={{ color: theme.colors[fg], display: "inline-flex", flexShrink: 0 }}>
            {icon}
          </span>
        ) : null}
        <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", gap: 2 }}>
          {title ? <span style={{ ...typeStyle("smallStrong"), fontSize: 15, color: theme.colors[fg] }}>{title}</span> : null}
          {body ? (
            <Text variant="small" color="textMuted">
              {body}
            </Text>
          ) : null}
        </div>
      </div>
      {action ? <div style={{ paddingInlineStart: icon ? 32 : 0 }}>{action}</div> : null}
    </div>
  );
}

export type BadgeTone = "neutral" | "primary" | "danger" | "warning" | "success" | "sensitive";
const BADGE: Record<BadgeTone, [ColorToken, ColorToken]> = {
  neutral: ["surfaceMuted", "textMuted"],
  primary: ["primarySoft", "onPrimarySoft"],
  danger: ["dangerSoft", "danger"],
  warning: ["warningSoft", "warning"],
  success: ["successSoft", "success"],
  sensitive: ["sensitiveSoft", "sensitive"],
};

export function Badge({ label, tone = "neutral", icon }: { label: ReactNode; tone?: BadgeTone; icon?: ReactNode }) {
  const theme = useTheme();
  const [bg, fg] = BADGE[tone];
  return (
    <span style={{ display: "inline-flex", alignItems: "center", gap: 4, alignSelf: "flex-start", borderRadius: theme.radius.sm, padding: "3px 8px", background: theme.colors[bg], color: theme.colors[fg], ...typeStyle("caption"), fontWeight: 600 }}>
      {icon}
      {label}
    </span>
  );
}

export function ListRow({ title, subtitle, left, right, onPress, accessibilityHint, trailingText, emphasized }: { title: string; subtitle?: string; left?: ReactNode; right?: ReactNode; onPress?: () => void; accessibilityHint?: string; trailingText?: string; emphasized?: boolean }) {
  const theme = useTheme();
  const ix = useInteraction(!onPress);
  // The name comes from the content (title, subtitle, trailing text, joined by
  // ", "): the commas are there for assistive technology only. Each closes the part before
  // it and stays in the line (no size, rather than taken out of the flow), since browsers put
  // a space around every block and out-of-flow part and the name would read "Ana Ruiz , Say hello".
  const comma = <span style={INLINE_HIDDEN}>, </span>;
  const content = (
    <>
      {left}
      {/* DOM order title, subtitle, trailing text = the accessible name's order; the grid puts the trailing text beside the title */}
      <span style={{ flex: 1, minWidth: 0, display: "grid", gridTemplateColumns: "minmax(0, 1fr) auto", gridTemplateAreas: '"title trailing" "subtitle subtitle"', columnGap: 8, alignItems: "baseline" }}>
        <span style={{ gridArea: "title", color: theme.colors.text, ...typeStyle(emphasized ? "bodyStrong" : "body"), ...clampLines(1) }}>
          {title}
          {subtitle || trailingText ? comma : null}
        </span>
        {subtitle ? (
          <span style={{ gridArea: "subtitle", ...typeStyle("small"), color: theme.colors[emphasized ? "text" : "textMuted"], ...clampLines(2) }}>
            {subtitle}
            {trailingText ? comma : null}
          </span>
        ) : null}
        {trailingText ? <span style={{ gridArea: "trailing", ...typeStyle("caption"), color: theme.colors[emphasized ? "primary" : "textSubtle"] }}>{trailingText}</span> : null}
      </span>
      {right}
    </>
  );
  const css: CSSProperties = { position: "relative", boxSizing: "border-box", minHeight: 64, padding: "12px 16px", borderRadius: theme.radius.lg, display: "flex", alignItems: "center", gap: 16, width: "100%", textAlign: "start" };
  if (!onPress) return <div style={css}>{content}</div>;
  return (
    <button
      type="button"
      onClick={onPress}
      aria-description={accessibilityHint}
      {...ix.handlers}
      style={{ all: "unset", cursor: "pointer", ...css, background: tint("transparent", theme.colors.text, ix), ...focusRing(theme, ix.focusVisible, -2) }}
    >
      {content}
    </button>
  );
}

export function Avatar({ name, uri, size = 40 }: { name: string | null | undefined; uri?: string | null; size?: number }) {
  const theme = useTheme();
  const shown = name ?? "";
  const box: CSSProperties = { width: size, height: size, borderRadius: "50%", flexShrink: 0, overflow: "hidden", display: "inline-flex", alignItems: "center", justifyContent: "center" };
  if (uri) return <img src={uri} alt="" aria-hidden="true" style={{ ...box, objectFit: "cover" }} />;
  const tone = avatarTone(shown, theme.scheme);
  return (
    // Initials are drawn by CSS (kit.css), so they never count as the text of a labelled control around them.
    <span aria-hidden="true" className="velmora-drawn-text" data-text={initials(shown)} style={{ ...box, background: tone.bg, color: tone.fg, ...typeStyle("smallStrong"), fontSize: size * 0.4, lineHeight: `${size * 0.5}px` }} />
  );
}
