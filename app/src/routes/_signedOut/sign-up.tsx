import { createFileRoute } from "@tanstack/react-router";
import { SignUp } from "../../features/access/signin/SignUp";

function SignUpRoute() {
  const { as } = Route.useSearch();
  return <SignUp as={as} />;
}

export const Route = createFileRoute("/_signedOut/sign-up")({
  validateSearch: (search: Record<string, unknown>): { as?: string } => (typeof search.as === "string" ? { as: search.as } : {}),
  component: SignUpRoute,
});
