import type { ReactNode } from "react";

/**
 * The main landmark of a screen stacked over the tabs (a record, the add-student panel):
 * the tab shell gives its screens one, the screens opened on top of it have to bring their own.
 */
export function StackMain({ children }: { children: ReactNode }) {
  return <main style={{ flex: 1, minWidth: 0, minHeight: 0, display: "flex", flexDirection: "column" }}>{children}</main>;
}
