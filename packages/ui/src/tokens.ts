export type Scheme = "light" | "dark";

const light = {
  background: "#F5FBF8",
  chrome: "#E9F1EE",
  surface: "#FFFFFF",
  surfaceMuted: "#E3ECE8",
  surfacePressed: "#D6E2DD",
  border: "#DAE4E0",
  borderStrong: "#BFC9C5",
  borderInput: "#6F7975",
  text: "#171D1B",
  textMuted: "#3F4946",
  textSubtle: "#56615D",
  primary: "#0E6B63",
  primarySoft: "#CCE8E1",
  onPrimarySoft: "#05201B",
  onPrimary: "#FFFFFF",
  primaryContainer: "#A9F0E2",
  onPrimaryContainer: "#00201C",
  accent: "#A3401D",
  accentSoft: "#FFDBCF",
  badge: "#BA1A1A",
  onBadge: "#FFFFFF",
  danger: "#BA1A1A",
  dangerSoft: "#FFE4E0",
  warning: "#6E5000",
  warningSoft: "#FCEBB6",
  success: "#17663A",
  successSoft: "#D2F0D9",
  sensitive: "#5B3FC4",
  sensitiveSoft: "#EBE3FF",
  focusRing: "#0B57D0",
  overlay: "rgba(9, 20, 18, 0.40)",
  skeleton: "#E3ECE8",
  bubbleMine: "#0E6B63",
  onBubbleMine: "#FFFFFF",
  bubbleTheirs: "#E3ECE8",
};

export type ColorToken = keyof typeof light;
export type Colors = Record<ColorToken, string>;

const dark: Colors = {
  background: "#0E1513",
  chrome: "#161D1B",
  surface: "#1B2220",
  surfaceMuted: "#252C2A",
  surfacePressed: "#303735",
  border: "#2B3331",
  borderStrong: "#3F4946",
  borderInput: "#89938F",
  text: "#DDE4E1",
  textMuted: "#BEC9C5",
  textSubtle: "#A3AEAA",
  primary: "#84D5C6",
  primarySoft: "#334B45",
  onPrimarySoft: "#CCE8E1",
  onPrimary: "#00382F",
  primaryContainer: "#005047",
  onPrimaryContainer: "#A9F0E2",
  accent: "#FFB59C",
  accentSoft: "#3A2219",
  badge: "#FFB4AB",
  onBadge: "#690005",
  danger: "#FFB4AB",
  dangerSoft: "#3D1A17",
  warning: "#EFC24F",
  warningSoft: "#33290F",
  success: "#8ED8A3",
  successSoft: "#16321F",
  sensitive: "#CFBCFF",
  sensitiveSoft: "#2C2548",
  focusRing: "#A8C7FA",
  overlay: "rgba(0, 0, 0, 0.6)",
  skeleton: "#252C2A",
  bubbleMine: "#005047",
  onBubbleMine: "#E0FFF8",
  bubbleTheirs: "#252C2A",
};

export const COLORS: Record<Scheme, Colors> = { light, dark };

/** Text on a filled danger button or switch (not a token). */
export const onDanger = (scheme: Scheme): string => (scheme === "dark" ? "#690005" : "#FFFFFF");

export const spacing = { xxs: 2, xs: 4, sm: 8, md: 12, lg: 16, xl: 24, xxl: 32, xxxl: 48 } as const;
export type SpaceName = keyof typeof spacing;

export const radius = { sm: 8, md: 12, lg: 16, xl: 28, pill: 999 } as const;

export const FONT_FAMILY = '"Roboto Flex Variable", Roboto, "Segoe UI", system-ui, sans-serif';

interface TypeStyle {
  fontSize: number;
  lineHeight: number;
  fontWeight: number;
  letterSpacing: number;
}
const type = (fontSize: number, lineHeight: number, fontWeight: number, letterSpacing: number): TypeStyle => ({
  fontSize,
  lineHeight,
  fontWeight,
  letterSpacing,
});

export const typography = {
  display: type(32, 40, 400, -0.25),
  title: type(22, 28, 500, 0),
  heading: type(16, 24, 600, 0.1),
  body: type(16, 24, 400, 0.15),
  bodyStrong: type(16, 24, 600, 0.1),
  small: type(14, 20, 400, 0.15),
  smallStrong: type(14, 20, 600, 0.1),
  caption: type(12, 16, 500, 0.3),
  label: type(14, 20, 600, 0.1),
} as const;
export type TypeVariant = keyof typeof typography;

export type ElevationName = "none" | "sm" | "md" | "lg";
export const ELEVATION: Record<Scheme, Record<ElevationName, string>> = {
  light: {
    none: "none",
    sm: "0px 1px 2px rgba(0, 32, 28, 0.06), 0px 1px 3px 1px rgba(0, 32, 28, 0.04)",
    md: "0px 1px 3px rgba(0, 32, 28, 0.08), 0px 4px 10px 2px rgba(0, 32, 28, 0.06)",
    lg: "0px 6px 12px 4px rgba(0, 32, 28, 0.10), 0px 2px 4px rgba(0, 32, 28, 0.12)",
  },
  dark: {
    none: "none",
    sm: "none",
    md: "0px 2px 6px 2px rgba(0, 0, 0, 0.30)",
    lg: "0px 6px 12px 4px rgba(0, 0, 0, 0.45)",
  },
};

export const iconSize = { sm: 16, md: 20, lg: 24, xl: 28 } as const;

export const MIN_TOUCH = 44;
export const MAX_CONTENT_WIDTH = 840;
export const WIDE_BREAKPOINT = 900;

export interface Tone {
  bg: string;
  fg: string;
}
const tone = (bg: string, fg: string): Tone => ({ bg, fg });

export const AVATAR_TONES: Record<Scheme, readonly Tone[]> = {
  light: [
    tone("#E1F0EC", "#0E6B63"),
    tone("#ECE8FB", "#5B3FC4"),
    tone("#FBEAE3", "#A43F1C"),
    tone("#E4EEF9", "#1D5FA8"),
    tone("#F7E6F1", "#8A3B72"),
    tone("#E9F2E0", "#3F6B1C"),
    tone("#F6ECDC", "#7A4E12"),
    tone("#E2EEF2", "#2B5B6E"),
  ],
  dark: [
    tone("#173A36", "#8FD9CF"),
    tone("#2A2447", "#C4B6FA"),
    tone("#3D2419", "#F2AE92"),
    tone("#1A2E45", "#9CC3F2"),
    tone("#3A1F33", "#EBA9D6"),
    tone("#22331A", "#AFD78E"),
    tone("#3A2C15", "#E8C38A"),
    tone("#1C3139", "#9CCBDB"),
  ],
};

export interface Theme {
  scheme: Scheme;
  colors: Colors;
  spacing: typeof spacing;
  radius: typeof radius;
  typography: typeof typography;
  elevation: Record<ElevationName, string>;
  iconSize: typeof iconSize;
}

export function themeFor(scheme: Scheme): Theme {
  return { scheme, colors: COLORS[scheme], spacing, radius, typography, elevation: ELEVATION[scheme], iconSize };
}
