import { createFileRoute } from "@tanstack/react-router";
import { SignedOutArea } from "../frame/areas";

export const Route = createFileRoute("/_signedOut")({ component: SignedOutArea });
