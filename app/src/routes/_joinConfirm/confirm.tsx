import { createFileRoute } from "@tanstack/react-router";
import { Confirm } from "../../features/access/signin/Confirm";

function ConfirmRoute() {
  const { next } = Route.useSearch();
  return <Confirm next={next} />;
}

export const Route = createFileRoute("/_joinConfirm/confirm")({
  validateSearch: (search: Record<string, unknown>): { next?: string } => (typeof search.next === "string" ? { next: search.next } : {}),
  component: ConfirmRoute,
});
