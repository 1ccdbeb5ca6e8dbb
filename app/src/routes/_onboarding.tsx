import { createFileRoute } from "@tanstack/react-router";
import { OnboardingArea } from "../frame/areas";

export const Route = createFileRoute("/_onboarding")({ component: OnboardingArea });
