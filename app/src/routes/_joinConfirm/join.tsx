import { createFileRoute } from "@tanstack/react-router";
import { JoinPage } from "../../features/access/join/JoinPage";

function JoinRoute() {
  const { code } = Route.useSearch();
  return <JoinPage code={code} />;
}

export const Route = createFileRoute("/_joinConfirm/join")({
  validateSearch: (search: Record<string, unknown>): { code?: string } => (typeof search.code === "string" || typeof search.code === "number" ? { code: String(search.code) } : {}),
  component: JoinRoute,
});
