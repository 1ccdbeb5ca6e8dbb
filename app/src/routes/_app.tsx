import { createFileRoute, useRouterState } from "@tanstack/react-router";
import { useFrame } from "../frame/Frame";
import { Guard } from "../frame/Guard";
import { Welcome } from "../features/access/signin/Welcome";

/** The application area; "/" doubles as the welcome screen for a signed-out visitor. */
function ApplicationArea() {
  const frame = useFrame();
  // "/" either settled or being opened: while a navigation away from it is pending the
  // location already shows the next path, and the guard must not bounce that to sign-in
  const atStart = useRouterState({ select: (s) => s.location.pathname === "/" || s.resolvedLocation?.pathname === "/" });
  if (frame.ready && !frame.signedIn && atStart) return <Welcome />;
  return <Guard area="application" />;
}

export const Route = createFileRoute("/_app")({ component: ApplicationArea });
