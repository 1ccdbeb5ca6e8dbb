import { createFileRoute } from "@tanstack/react-router";
import { Onboarding } from "../../features/access/onboarding/Onboarding";

export const Route = createFileRoute("/_onboarding/onboarding")({ component: Onboarding });
