/**
 * Cache keys of getting in: the sign-in methods and the session's assurance level. The
 * keys predate this factory and keep their exact shape, so nothing cached under them moves.
 */
export const accessKeys = {
  /** The verified methods, first of each kind (the second sign-in step). */
  factors: () => ["mfa-factors"] as const,
  /** Every verified method (settings). */
  factorList: () => ["mfa-factor-list"] as const,
  /** The authenticator being added, kept until its first code is verified. */
  totpEnrolment: () => ["mfa-totp-enroll"] as const,
  /** All assurance levels read so far, of any user and token. */
  assurance: () => ["mfa"] as const,
  assuranceOf: (userId: string | undefined, accessToken: string | undefined) => [...accessKeys.assurance(), userId, accessToken] as const,
};
