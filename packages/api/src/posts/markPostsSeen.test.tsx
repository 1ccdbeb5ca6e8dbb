import { renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useMarkPostsSeen } from "./markPostsSeen";

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("seen marking while a screen lives", () => {
  it("reports each post once, and again after a failure, at the next change of the feed", async () => {
    const sent: string[][] = [];
    let fail = false;
    const send = vi.fn(async (ids: readonly string[]) => {
      sent.push([...ids]);
      if (fail) throw new Error("offline");
    });
    const { rerender } = renderHook(({ ids, enabled }) => useMarkPostsSeen(ids, enabled, send), { initialProps: { ids: ["p1", "p2"], enabled: false } });
    await settle();
    expect(sent).toEqual([]); // staff, or not known yet: nothing

    rerender({ ids: ["p1", "p2"], enabled: true });
    await settle();
    rerender({ ids: ["p1", "p2"], enabled: true }); // the same feed read again
    await settle();
    expect(sent).toEqual([["p1", "p2"]]);

    fail = true;
    rerender({ ids: ["p3", "p1", "p2"], enabled: true });
    await settle();
    fail = false;
    rerender({ ids: ["p4", "p3", "p1", "p2"], enabled: true });
    await settle();
    expect(sent).toEqual([["p1", "p2"], ["p3"], ["p4", "p3"]]);
  });
});
