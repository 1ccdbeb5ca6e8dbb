import { createFileRoute } from "@tanstack/react-router";
import { ResetPassword } from "../features/access/signin/ResetPassword";

// open signed in or out: a recovery link signs the user in on arrival
export const Route = createFileRoute("/reset-password")({ component: ResetPassword });
