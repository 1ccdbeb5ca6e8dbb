import { createFileRoute } from "@tanstack/react-router";
import { ConversationScreen } from "../../../features/conversations/view/ConversationScreen";

function ConversationRoute() {
  const { id } = Route.useParams();
  // another conversation is another screen: nothing typed for the previous one carries over
  return <ConversationScreen key={id} conversationId={id} />;
}

export const Route = createFileRoute("/_app/conversation/$id")({ component: ConversationRoute });
