import { describe, expect, it } from "vitest";
import { friendlyError } from "../core/errors";
import { acceptVerifyLink } from "./confirmLink";
import { isCompleteJoinCode, normalizeJoinCode } from "./joinCode";
import { verifiedMethods } from "./mfaFactors";
import { authenticatorName } from "./totpEnrolment";
import { CODE_DID_NOT_WORK, joinedOrgIdOrFail } from "./acceptInvite";
import { intendedRoleFor } from "./signUp";

const BACKEND = "https://api.velmora.test";

describe("join codes", () => {
  it.each([
    ["abcd 1234", "ABCD1234", true],
    ["ABCD-1234", "ABCD1234", true],
    [" ab-cd_12.34 ", "ABCD1234", true],
    ["abc-1234", "ABC1234", false],
    ["ABCD12345", "ABCD12345", false],
    ["ÄBCD1234", "BCD1234", false],
  ])("%j normalises to %j (complete: %s)", (typed, normal, complete) => {
    expect(normalizeJoinCode(typed)).toBe(normal);
    expect(isCompleteJoinCode(typed)).toBe(complete);
  });

  it("a join answered without an organization fails with the code's own text", () => {
    expect(joinedOrgIdOrFail("5b0c")).toBe("5b0c");
    for (const empty of [null, "", undefined]) {
      let caught: unknown;
      try {
        joinedOrgIdOrFail(empty);
      } catch (e) {
        caught = e;
      }
      expect(caught).toMatchObject({ code: "P0002" });
      expect(friendlyError(caught)).toBe(CODE_DID_NOT_WORK);
    }
  });
});

describe("confirmation links", () => {
  it.each([
    [`${BACKEND}/auth/v1/verify?token=t&type=recovery&redirect_to=x`, "recovery"],
    [`${BACKEND}/auth/v1/verify?token=t`, "signup"],
    [`${BACKEND}/auth/v1/verify?token=t&type=bogus`, "signup"],
    [`${BACKEND}/auth/v1/verify?token=t&type=email_change`, "email_change"],
  ])("accepts the backend's own verification address %s as %s", (next, kind) => {
    expect(acceptVerifyLink(next, BACKEND)).toEqual({ href: new URL(next).href, kind });
  });

  it.each([
    [undefined],
    [""],
    ["/auth/v1/verify?token=t"],
    ["https://evil.test/auth/v1/verify?token=t"],
    ["https://api.velmora.test.evil.test/auth/v1/verify"],
    ["http://api.velmora.test/auth/v1/verify"],
    ["https://api.velmora.test:8443/auth/v1/verify"],
    [`${BACKEND}/auth/v1/verify/../../rest/v1/x`],
    [`${BACKEND}/auth/v1/token`],
    [`${BACKEND}/auth/v1/verify/`],
    ["javascript:alert(1)//api.velmora.test/auth/v1/verify"],
    ["not a url"],
  ])("refuses %j", (next) => {
    expect(acceptVerifyLink(next, BACKEND)).toBeNull();
  });
});

describe("sign-up metadata", () => {
  it.each([
    ["family", "family"],
    ["district", "district"],
    ["staff", "staff"],
    [undefined, "staff"],
    ["admin", "staff"],
  ])("as=%j records intended_role %j", (as, role) => {
    expect(intendedRoleFor(as)).toBe(role);
  });
});

describe("sign-in methods", () => {
  it("counts only verified factors, the first of each kind", () => {
    const factors = [
      { id: "t0", factor_type: "totp", status: "unverified" },
      { id: "t1", factor_type: "totp", status: "verified" },
      { id: "t2", factor_type: "totp", status: "verified" },
      { id: "w0", factor_type: "webauthn", status: "unverified" },
    ];
    expect(verifiedMethods(factors)).toEqual({ passkeyId: null, totpId: "t1" });
    expect(verifiedMethods([])).toEqual({ passkeyId: null, totpId: null });
  });

  it("names an authenticator by the UTC minute it was added", () => {
    expect(authenticatorName(new Date("2026-03-04T05:06:59.999Z"))).toBe("Authenticator 2026-03-04 05:06");
  });
});
