import { createFileRoute } from "@tanstack/react-router";
import { StaffScreen } from "../../../features/admin";

export const Route = createFileRoute("/_app/_tabs/staff")({ component: StaffScreen });
