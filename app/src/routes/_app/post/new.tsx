import { createFileRoute } from "@tanstack/react-router";
import { NewPostScreen } from "../../../features/posts/compose/NewPostScreen";

export const Route = createFileRoute("/_app/post/new")({ component: NewPostScreen });
