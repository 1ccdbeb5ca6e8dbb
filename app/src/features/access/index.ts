// What other screens use from getting in: the shell of the signed-out screens,
// the join step (settings' join-code card), and the two-step pieces (home, settings).
export { AuthShell } from "./shell/AuthShell";
export { JoinFlow } from "./onboarding/JoinFlow";
export { MfaSetup } from "./mfa/MfaSetup";
export { AppSetup } from "./mfa/AppSetup";
export { TwoStepMethods } from "./mfa/TwoStepMethods";
export { TwoStepReminder } from "./mfa/TwoStepReminder";
export { TwoStepStatusRow } from "./mfa/TwoStepStatusRow";
