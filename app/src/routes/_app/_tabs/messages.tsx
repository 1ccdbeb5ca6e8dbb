import { createFileRoute } from "@tanstack/react-router";
import { MessagesScreen } from "../../../features/conversations/list/MessagesScreen";

export const Route = createFileRoute("/_app/_tabs/messages")({ component: MessagesScreen });
