import { Guard } from "./Guard";

/*
 * Layout components for the route groups of the other areas. A group's
 * pathless layout route uses one, e.g. routes/_signedOut.tsx:
 *   export const Route = createFileRoute("/_signedOut")({ component: SignedOutArea });
 * with routes/_signedOut/sign-in.tsx beside it. "/reset-password" needs none.
 */
export const SignedOutArea = () => <Guard area="signedOut" />;
export const OnboardingArea = () => <Guard area="onboarding" />;
export const JoinConfirmArea = () => <Guard area="joinConfirm" />;
