import { createFileRoute } from "@tanstack/react-router";
import { SecurityScreen } from "../../features/access/mfa/SecurityScreen";
import { StackMain } from "../../frame/StackMain";

function SecurityRoute() {
  return (
    <StackMain>
      <SecurityScreen />
    </StackMain>
  );
}

export const Route = createFileRoute("/_app/security")({ component: SecurityRoute });
