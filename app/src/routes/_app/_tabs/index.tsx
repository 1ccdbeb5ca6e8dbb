import { createFileRoute } from "@tanstack/react-router";
import { Home } from "../../../screens/Home";

export const Route = createFileRoute("/_app/_tabs/")({ component: Home });
