import { fieldErrors } from "@velmora/shared/schemas";
import { describe, expect, it } from "vitest";
import { firstPasswordProblem, signInSchema, signUpSchema } from "./schemas";

function problems(schema: typeof signUpSchema | typeof signInSchema, input: unknown) {
  const result = schema.safeParse(input);
  return result.success ? [] : result.error.issues.map((i) => [String(i.path[0]), i.message]);
}

describe("sign-up", () => {
  const valid = { fullName: "Ana Ruiz", email: "ana@example.org", password: "abcdefghijk1" };

  it.each([
    ["", ["Use at least 12 characters", "Include a letter", "Include a number"]],
    ["abcdefghijkl", ["Include a number"]],
    ["123456789012", ["Include a letter"]],
    ["abcdefghijk1", []],
    ["short1", ["Use at least 12 characters"]],
  ])("password %j fails %j", (password, expected) => {
    const found = problems(signUpSchema, { ...valid, password }).filter(([f]) => f === "password");
    expect(found.map(([, m]) => m)).toEqual(expected);
  });

  it("shows the last failing rule under a field but the first on the new-password screen", () => {
    const result = signUpSchema.safeParse({ ...valid, password: "" });
    expect(result.success).toBe(false);
    if (!result.success) expect(fieldErrors(result.error).password).toBe("Include a number");
    expect(firstPasswordProblem("")).toBe("Use at least 12 characters");
    expect(firstPasswordProblem("abcdefghijk1")).toBeNull();
  });

  it("trims the name before checking it and returns the trimmed name", () => {
    expect(problems(signUpSchema, { ...valid, fullName: "  A  " })).toEqual([["fullName", "Please enter your name"]]);
    expect(signUpSchema.parse({ ...valid, fullName: "  Ana Ruiz " }).fullName).toBe("Ana Ruiz");
    expect(problems(signUpSchema, { ...valid, fullName: "x".repeat(121) })).toHaveLength(1);
  });

  it("rejects a malformed e-mail", () => {
    expect(problems(signUpSchema, { ...valid, email: "ana@" })).toEqual([["email", "Enter a valid email"]]);
  });
});

describe("sign-in", () => {
  it.each([
    [{ email: "", password: "x" }, [["email", "Enter a valid email"]]],
    [{ email: "a@b.co", password: "" }, [["password", "Enter your password"]]],
    [{ email: "a@b.co", password: "x" }, []],
  ])("%j", (input, expected) => {
    expect(problems(signInSchema, input)).toEqual(expected);
  });
});
