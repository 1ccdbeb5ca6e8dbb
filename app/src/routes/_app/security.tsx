import { createFileRoute } from "@tanstack/react-router";
import { SecurityScreen } from "../../features/access/mfa/SecurityScreen";

export const Route = createFileRoute("/_app/security")({ component: SecurityScreen });
