import { createFileRoute } from "@tanstack/react-router";
import { ActivityLogScreen } from "../../features/settings";

export const Route = createFileRoute("/_app/activity")({ component: ActivityLogScreen });
