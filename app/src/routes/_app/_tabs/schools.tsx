import { createFileRoute } from "@tanstack/react-router";
import { SchoolsScreen } from "../../../features/admin";

export const Route = createFileRoute("/_app/_tabs/schools")({ component: SchoolsScreen });
