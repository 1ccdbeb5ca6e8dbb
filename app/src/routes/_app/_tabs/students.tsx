import { createFileRoute } from "@tanstack/react-router";
import { RosterScreen } from "../../../features/students/roster/RosterScreen";

export const Route = createFileRoute("/_app/_tabs/students")({ component: RosterScreen });
