import { createFileRoute } from "@tanstack/react-router";
import { DraftScreen } from "../../../features/iep/draft/DraftScreen";

function DraftRoute() {
  const { id } = Route.useParams();
  // another draft is another screen: its cards start from its own sections
  return <DraftScreen key={id} draftId={id} />;
}

export const Route = createFileRoute("/_app/draft/$id")({ component: DraftRoute });
