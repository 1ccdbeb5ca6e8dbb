import { describe, expect, it } from "vitest";
import { friendlyError } from "./errors";

const FALLBACK = "Something went wrong. Please try again.";
const long = (n: number) => "x".repeat(n);

describe("friendlyError", () => {
  it.each([
    [null, FALLBACK],
    [undefined, FALLBACK],
    ["", FALLBACK],
    [{ message: "invalid LOGIN credentials" }, "That email and password don’t match. Please try again."],
    [new Error("Email not confirmed"), "Please confirm your email first — check your inbox for a link."],
    [{ message: "User already registered" }, "An account with that email already exists. Try signing in."],
    [new TypeError("Failed to fetch"), "You appear to be offline. Check your connection and try again."],
    [{ message: "Network request failed" }, "You appear to be offline. Check your connection and try again."],
    [{ code: "42501", message: "new row violates row-level security policy" }, "You don’t have permission to do that."],
    [{ code: "42501", message: "Permission denied for table x" }, "You don’t have permission to do that."],
    [{ code: "42501", message: "Only the case manager can do this" }, "Only the case manager can do this"],
    [{ code: "42501", message: long(140) }, "You don’t have permission to do that."],
    [{ code: "42501", message: "" }, "You don’t have permission to do that."],
    [{ message: long(150) }, long(150)],
    [{ code: "P0001", message: long(170) }, long(170)],
    [{ code: "P0002", message: long(170) }, long(170)],
    [{ code: "23505", message: long(170) }, FALLBACK],
    [{ message: "" }, FALLBACK],
    ["plain text error", "plain text error"],
    [42, "42"],
  ])("%j → %s", (error, text) => {
    expect(friendlyError(error)).toBe(text);
  });
});
