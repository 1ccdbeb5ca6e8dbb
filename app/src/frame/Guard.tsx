import { Navigate, Outlet } from "@tanstack/react-router";
import { LoadingState } from "@velmora/ui";
import type { ReactNode } from "react";
import { useFrame } from "./Frame";
import { guardRedirect, type Area } from "./state";

/**
 * A route group reachable only while its guard holds. While data reloads the
 * group waits instead of bouncing the user between areas.
 */
export function Guard({ area, children }: { area: Area; children?: ReactNode }) {
  const frame = useFrame();
  if (!frame.ready) return <LoadingState />;
  const target = guardRedirect(area, frame);
  if (target) return <Navigate to={target as never} replace />;
  return <>{children ?? <Outlet />}</>;
}
