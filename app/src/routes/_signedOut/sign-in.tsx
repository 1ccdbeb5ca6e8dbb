import { createFileRoute } from "@tanstack/react-router";
import { SignIn } from "../../features/access/signin/SignIn";

export const Route = createFileRoute("/_signedOut/sign-in")({ component: SignIn });
