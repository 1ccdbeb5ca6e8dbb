import { createFileRoute } from "@tanstack/react-router";
import { NewConversationScreen } from "../../../features/conversations/new/NewConversationScreen";

export const Route = createFileRoute("/_app/conversation/new")({ component: NewConversationScreen });
