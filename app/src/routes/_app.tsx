import { createFileRoute, useRouterState } from "@tanstack/react-router";
import { useFrame } from "../frame/Frame";
import { Guard } from "../frame/Guard";
import { Welcome } from "../features/access/signin/Welcome";

/** The application area; "/" doubles as the welcome screen for a signed-out visitor. */
function ApplicationArea() {
  const frame = useFrame();
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  if (frame.ready && !frame.signedIn && pathname === "/") return <Welcome />;
  return <Guard area="application" />;
}

export const Route = createFileRoute("/_app")({ component: ApplicationArea });
