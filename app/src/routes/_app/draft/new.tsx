import { createFileRoute } from "@tanstack/react-router";
import { NewDraftScreen } from "../../../features/iep/new/NewDraftScreen";

export const Route = createFileRoute("/_app/draft/new")({ component: NewDraftScreen });
