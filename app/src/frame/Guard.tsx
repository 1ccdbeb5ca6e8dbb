import { Navigate, Outlet } from "@tanstack/react-router";
import type { ReactNode } from "react";
import { useFrame } from "./Frame";
import { guardRedirect, type Area } from "./state";

/**
 * A route group reachable only while its guard holds. Decisions wait for the
 * data: while `Me` or the session reloads (after signing in, or switching
 * organization) the screen on show stays, instead of bouncing between areas.
 */
export function Guard({ area, children }: { area: Area; children?: ReactNode }) {
  const frame = useFrame();
  const target = frame.ready ? guardRedirect(area, frame) : null;
  if (target) return <Navigate to={target as never} replace />;
  return <>{children ?? <Outlet />}</>;
}
