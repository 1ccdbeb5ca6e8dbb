import { describe, expect, it } from "vitest";
import { studentSchema } from "./schemas";

describe("student", () => {
  it("fills in unknown media consent and trims names", () => {
    expect(studentSchema.parse({ firstName: " Maya ", lastName: "Lee" })).toEqual({
      firstName: "Maya",
      lastName: "Lee",
      mediaConsent: "unknown",
    });
  });

  it.each([
    [{ firstName: "  ", lastName: "Lee" }, "firstName"],
    [{ firstName: "M", lastName: "x".repeat(61) }, "lastName"],
    [{ firstName: "M", lastName: "L", grade: "x".repeat(21) }, "grade"],
    [{ firstName: "M", lastName: "L", mediaConsent: "maybe" }, "mediaConsent"],
  ])("rejects %j on %s", (input, field) => {
    const result = studentSchema.safeParse(input);
    expect(result.success ? [] : result.error.issues.map((i) => i.path[0])).toEqual([field]);
  });
});
