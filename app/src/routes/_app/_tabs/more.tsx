import { createFileRoute } from "@tanstack/react-router";
import { JoinFlow, TwoStepMethods } from "../../../features/access";
import { MoreScreen } from "../../../features/settings";

// The settings screen's sign-in methods and join step belong to getting in; they are put in here.
function MoreRoute() {
  return <MoreScreen twoStepMethods={<TwoStepMethods />} joinFlow={(onDone) => <JoinFlow onDone={onDone} />} />;
}

export const Route = createFileRoute("/_app/_tabs/more")({ component: MoreRoute });
