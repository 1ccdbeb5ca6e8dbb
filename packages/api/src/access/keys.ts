/** Cache keys of the sign-in methods. */
export const mfaKeys = {
  factors: () => ["mfa-factors"] as const,
  totpEnroll: () => ["mfa-totp-enroll"] as const,
  factorList: () => ["mfa-factor-list"] as const,
};

export const meKey = () => ["me"] as const;
