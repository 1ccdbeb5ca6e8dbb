import type { ReactNode } from "react";

/** The main landmark of a screen opened over the tabs: the tab shell gives only its own screens one. */
export function StackMain({ children }: { children: ReactNode }) {
  return <main style={{ flex: 1, minWidth: 0, minHeight: 0, display: "flex", flexDirection: "column" }}>{children}</main>;
}
