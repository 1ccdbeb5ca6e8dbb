import type { CSSProperties, ReactNode } from "react";
import { useTheme } from "../theme";
import { UI_TEXT } from "../uiText";
import { BackButton } from "./navigation";
import { Screen } from "./layout";

/** A ring that turns (CSS animation in kit.css). */
export function Spinner({ size = 18, color, label }: { size?: number; color: string; label?: string }) {
  return (
    <span
      className="velmora-spin"
      role={label ? "progressbar" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      style={{
        display: "inline-block",
        width: size,
        height: size,
        boxSizing: "border-box",
        borderRadius: "50%",
        border: `${Math.max(2, Math.round(size / 9))}px solid ${color}`,
        borderInlineEndColor: "transparent",
        flexShrink: 0,
      }}
    />
  );
}

export function LoadingState({ label = UI_TEXT.loading }: { label?: string }) {
  const theme = useTheme();
  return (
    <div style={{ display: "flex", justifyContent: "center", padding: "48px 0" }}>
      <Spinner size={40} color={theme.colors.primary} label={label} />
    </div>
  );
}

export function Skeleton({ width = "100%", height = 12, radius }: { width?: CSSProperties["width"]; height?: number; radius?: number }) {
  const theme = useTheme();
  return <div style={{ width, height, borderRadius: radius ?? theme.radius.sm, background: theme.colors.skeleton }} />;
}

/** One progress bar for assistive technology; the placeholders inside pulse unless motion is reduced (kit.css). */
export function SkeletonGroup({ children, label = UI_TEXT.loading }: { children: ReactNode; label?: string }) {
  return (
    <div role="progressbar" aria-label={label} aria-busy="true">
      <div className="velmora-pulse" aria-hidden="true" style={{ display: "flex", flexDirection: "column", gap: 16 }}>
        {children}
      </div>
    </div>
  );
}

export function SkeletonList({ rows = 4, avatar = true, label }: { rows?: number; avatar?: boolean; label?: string }) {
  const theme = useTheme();
  return (
    <SkeletonGroup label={label}>
      <div style={{ background: theme.colors.surface, borderRadius: theme.radius.xl, boxShadow: theme.elevation.sm, padding: "8px 16px" }}>
        {Array.from({ length: rows }, (_, i) => (
          <div key={i} style={{ minHeight: 60, display: "flex", alignItems: "center", gap: 16 }}>
            {avatar ? <Skeleton width={40} height={40} radius={20} /> : null}
            <div style={{ flex: 1, display: "flex", flexDirection: "column", gap: 8 }}>
              <Skeleton width={`${55 - ((13 * i) % 20)}%`} height={12} />
              <Skeleton width={`${80 - ((17 * i) % 30)}%`} height={10} />
            </div>
          </div>
        ))}
      </div>
    </SkeletonGroup>
  );
}

export function SkeletonCards({ count = 2, media = true, label }: { count?: number; media?: boolean; label?: string }) {
  const theme = useTheme();
  return (
    <SkeletonGroup label={label}>
      {Array.from({ length: count }, (_, i) => (
        <div key={i} style={{ background: theme.colors.surface, borderRadius: theme.radius.xl, boxShadow: theme.elevation.sm, padding: 24, display: "flex", flexDirection: "column", gap: 12 }}>
          <div style={{ display: "flex", gap: 12, alignItems: "center" }}>
            <Skeleton width={40} height={40} radius={20} />
            <div style={{ flex: 1, display: "flex", flexDirection: "column", gap: 8 }}>
              <Skeleton width="40%" height={12} />
              <Skeleton width="25%" height={10} />
            </div>
          </div>
          <Skeleton width="70%" height={14} />
          <Skeleton width="95%" height={10} />
          <Skeleton width="85%" height={10} />
          {media && i === 0 ? <Skeleton height={180} radius={20} /> : null}
        </div>
      ))}
    </SkeletonGroup>
  );
}

export function LoadingScreen({ fallback }: { fallback?: string }) {
  return (
    <Screen>
      {fallback ? <BackButton fallback={fallback} /> : null}
      <SkeletonCards media={false} />
    </Screen>
  );
}
