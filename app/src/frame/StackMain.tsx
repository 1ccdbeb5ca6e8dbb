import type { ReactNode } from "react";

/**
 * The main landmark of a screen stacked over the tabs: the tab shell gives its
 * screens one, a screen opened on top of it brings its own.
 */
export function StackMain({ children }: { children: ReactNode }) {
  return <main style={{ flex: 1, minWidth: 0, minHeight: 0, display: "flex", flexDirection: "column" }}>{children}</main>;
}
