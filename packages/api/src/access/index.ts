export * from "./keys";
export * from "./joinCode";
export * from "./confirmLink";
export * from "./signIn";
export * from "./signUp";
export * from "./redeemLinkCode";
export * from "./onboarding";
export * from "./mfa";
