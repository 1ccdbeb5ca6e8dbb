import { Children, type CSSProperties, type HTMLAttributes, type ReactNode } from "react";
import { useIsWide, useTheme } from "../theme";
import { MAX_CONTENT_WIDTH, spacing, typography, type ColorToken, type SpaceName, type TypeVariant } from "../tokens";

export interface TextProps extends HTMLAttributes<HTMLElement> {
  variant?: TypeVariant;
  color?: ColorToken;
  align?: CSSProperties["textAlign"];
  /** Heading level for "display" and "title" (default 2). */
  level?: 1 | 2 | 3 | 4;
  numberOfLines?: number;
  as?: "span" | "p" | "div";
}

export function typeStyle(variant: TypeVariant): CSSProperties {
  const t = typography[variant];
  return { fontSize: t.fontSize, lineHeight: `${t.lineHeight}px`, fontWeight: t.fontWeight, letterSpacing: t.letterSpacing };
}

export function clampLines(lines: number | undefined): CSSProperties {
  if (!lines) return {};
  if (lines === 1) return { whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" };
  return { display: "-webkit-box", WebkitLineClamp: lines, WebkitBoxOrient: "vertical", overflow: "hidden" };
}

export function Text({ variant = "body", color = "text", align, level, numberOfLines, as, style, children, ...rest }: TextProps) {
  const theme = useTheme();
  const heading = variant === "display" || variant === "title";
  const Tag = heading ? (`h${level ?? 2}` as const) : (as ?? "span");
  const css: CSSProperties = {
    margin: 0,
    display: Tag === "span" ? undefined : "block",
    color: theme.colors[color],
    textAlign: align,
    ...typeStyle(variant),
    ...clampLines(numberOfLines),
    ...style,
  };
  return (
    <Tag style={css} {...rest}>
      {children}
    </Tag>
  );
}

interface StackProps extends HTMLAttributes<HTMLDivElement> {
  gap?: SpaceName;
  padding?: SpaceName;
  align?: CSSProperties["alignItems"];
  justify?: CSSProperties["justifyContent"];
  flex?: number;
}

export function VStack({ gap = "md", padding, align, justify, flex, style, ...rest }: StackProps) {
  return (
    <div
      style={{
        display: "flex",
        flexDirection: "column",
        gap: spacing[gap],
        padding: padding ? spacing[padding] : undefined,
        alignItems: align,
        justifyContent: justify,
        flex,
        minWidth: 0,
        ...style,
      }}
      {...rest}
    />
  );
}

export function HStack({ gap = "sm", padding, align = "center", justify, wrap, flex, style, ...rest }: StackProps & { wrap?: boolean }) {
  return (
    <div
      style={{
        display: "flex",
        flexDirection: "row",
        gap: spacing[gap],
        padding: padding ? spacing[padding] : undefined,
        alignItems: align,
        justifyContent: justify,
        flexWrap: wrap ? "wrap" : "nowrap",
        flex,
        minWidth: 0,
        ...style,
      }}
      {...rest}
    />
  );
}

export function Spacer() {
  return <div style={{ flex: 1 }} />;
}

export function Divider({ inset = 0 }: { inset?: number }) {
  const theme = useTheme();
  return <div role="separator" style={{ height: 1, background: theme.colors.border, marginInlineStart: inset }} />;
}

export interface ScreenProps {
  scroll?: boolean;
  padded?: boolean;
  maxWidth?: number;
  footer?: ReactNode;
  contentStyle?: CSSProperties;
  refreshControl?: ReactNode;
  panel?: boolean;
  edges?: ("top" | "bottom" | "left" | "right")[];
  children?: ReactNode;
}

/** The outer element of every screen: background, centred content column, safe-area padding. */
export function Screen({ scroll = true, padded = true, maxWidth = MAX_CONTENT_WIDTH, footer, contentStyle, refreshControl, panel, edges = ["top"], children }: ScreenProps) {
  const theme = useTheme();
  const wide = useIsWide();
  const side = padded ? (wide ? 32 : 16) : 0;
  const asPanel = !!panel && wide;
  const inset = (edge: string) => (edges.includes(edge as never) ? `env(safe-area-inset-${edge}, 0px)` : "0px");
  const column: CSSProperties = {
    width: "100%",
    maxWidth: wide && padded ? maxWidth + 64 : maxWidth,
    margin: "0 auto",
    boxSizing: "border-box",
    display: "flex",
    flexDirection: "column",
    gap: wide ? 24 : 16,
    padding: `${side}px ${side}px ${scroll ? (panel ? 32 : 96) : 0}px`,
    ...(asPanel
      ? { background: theme.colors.surface, borderRadius: theme.radius.xl, boxShadow: theme.elevation.md, marginTop: 32, marginBottom: 32, paddingBottom: 32 }
      : {}),
    ...contentStyle,
  };
  return (
    <div
      style={{
        flex: 1,
        display: "flex",
        flexDirection: "column",
        minHeight: 0,
        background: theme.colors.background,
        paddingTop: inset("top"),
        paddingBottom: inset("bottom"),
        paddingLeft: inset("left"),
        paddingRight: inset("right"),
      }}
    >
      <div style={{ flex: 1, overflowY: scroll ? "auto" : "hidden", minHeight: 0 }}>
        {refreshControl}
        <div style={column}>{Children.toArray(children)}</div>
      </div>
      {footer}
    </div>
  );
}

export function PageHeader({ title, subtitle, eyebrow, actions, back }: { title: ReactNode; subtitle?: ReactNode; eyebrow?: ReactNode; actions?: ReactNode; back?: ReactNode }) {
  const wide = useIsWide();
  return (
    <header style={{ display: "flex", flexDirection: "column", gap: 8 }}>
      {back ? <div style={{ marginInlineStart: -8 }}>{back}</div> : null}
      <div style={{ display: "flex", flexWrap: "wrap", gap: 16, alignItems: "flex-end" }}>
        <div style={{ flex: "1 1 240px", display: "flex", flexDirection: "column", gap: 4, minWidth: 0 }}>
          {eyebrow ? (
            <Text variant="smallStrong" color="primary">
              {eyebrow}
            </Text>
          ) : null}
          <Text variant="display" level={1} style={wide ? { fontSize: 36, lineHeight: "44px" } : undefined}>
            {title}
          </Text>
          {subtitle ? (
            <Text color="textMuted" as="p">
              {subtitle}
            </Text>
          ) : null}
        </div>
        {actions ? <div style={{ display: "flex", flexWrap: "wrap", gap: 8, alignItems: "flex-end", marginInlineStart: "auto" }}>{actions}</div> : null}
      </div>
    </header>
  );
}

export function SectionHeader({ title, subtitle, action }: { title: ReactNode; subtitle?: ReactNode; action?: ReactNode }) {
  return (
    <div style={{ display: "flex", alignItems: "flex-end", gap: 12, marginTop: 8 }}>
      <div style={{ flex: 1, minWidth: 0 }}>
        <Text variant="title">{title}</Text>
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
