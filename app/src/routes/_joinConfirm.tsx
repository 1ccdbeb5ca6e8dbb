import { createFileRoute, useRouterState } from "@tanstack/react-router";
import { savePendingJoinCode } from "@velmora/api";
import { useRef } from "react";
import { joinCodeToKeep } from "../features/access/join/keepJoinCode";
import { JoinConfirmArea } from "../frame/areas";
import { useFrame } from "../frame/Frame";

/**
 * A join link opened while the user is still being set up is sent on to
 * onboarding; its code is kept as pending first (synchronously, before the
 * guard moves on) so onboarding can take it.
 */
function JoinConfirmLayout() {
  const frame = useFrame();
  const location = useRouterState({ select: (s) => s.location });
  const saved = useRef<string | null>(null);
  const code = joinCodeToKeep(frame, location.pathname, location.search as Record<string, unknown>);
  if (code && saved.current !== code) {
    saved.current = code;
    void savePendingJoinCode(code);
  }
  return <JoinConfirmArea />;
}

export const Route = createFileRoute("/_joinConfirm")({ component: JoinConfirmLayout });
