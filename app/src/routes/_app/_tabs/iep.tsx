import { createFileRoute } from "@tanstack/react-router";
import { IepScreen } from "../../../features/iep/assistant/IepScreen";

export const Route = createFileRoute("/_app/_tabs/iep")({ component: IepScreen });
