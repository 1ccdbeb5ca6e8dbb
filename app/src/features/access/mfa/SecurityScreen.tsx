import { ModalHeader, Screen, useNavigation } from "@velmora/ui";
import { MfaSetup } from "./MfaSetup";

export function SecurityScreen() {
  const navigation = useNavigation();
  const close = () => navigation.back("/");
  return (
    <Screen panel>
      <div lang="en" dir="ltr">
        <ModalHeader
          title="Turn on two-step verification"
          subtitle="You add students’ names and message their families, so a stolen password shouldn’t be enough to get in. After this, signing in asks for a 6-digit code from your phone as well as your password."
          onClose={close}
        />
      </div>
      <MfaSetup onDone={close} />
    </Screen>
  );
}
