import { afterEach, describe, expect, it, vi } from "vitest";
import { desktopNotify, isDesktopApp, openExternal, openPaymentPage, openWithSystem } from "./bridge";
import { outsideLinkTarget } from "./linkHandling";
import { messageNotice, postNotice, senderFirstName, wantsMessageNotice } from "./notifications";

const PAGE = "velmora://localhost/students/1";

describe("outside links", () => {
  it.each([
    ["https://example.org/a", "https://example.org/a"],
    ["HTTPS://Example.ORG", "https://example.org/"],
    ["mailto:team@example.org", "mailto:team@example.org"],
    ["/students", null],
    ["velmora://localhost/about", null],
    ["http://example.org/", null],
    ["https://localhost/x", null], // the page's own host
    ["ftp://example.org/", null],
    ["http://[::1", null],
  ])("%s → %s", (href, expected) => {
    expect(outsideLinkTarget(href, PAGE)).toBe(expected);
  });
});

describe("notification feed rules", () => {
  const me = "u1";
  it.each([
    [{ sender_id: "u2" }, false, true],
    [{ sender_id: "u2" }, true, false],
    [{ sender_id: me }, false, false],
    [{ sender_id: null }, false, false],
    [{ sender_id: "u2", is_auto_reply: true }, false, false],
  ])("message %o in front=%s → notify %s", (row, inFront, expected) => {
    expect(wantsMessageNotice(row, me, inFront)).toBe(expected);
  });

  it("names the sender by first name, or someone when the name cannot be read", () => {
    expect(senderFirstName("Ana María Ruiz", false)).toBe("Ana");
    expect(senderFirstName("", false)).toBe("");
    expect(senderFirstName(null, false)).toBe("someone");
    expect(senderFirstName("Ana", true)).toBe("someone");
    expect(messageNotice({ urgent: true }, "Ana")).toEqual({ title: "Urgent message", body: "New message from Ana" });
    expect(messageNotice({ urgent: false }, "")).toEqual({ title: "New message", body: "New message from " });
  });

  it("announces other people's posts only while the page is not in front", () => {
    expect(postNotice({ author_id: "u2", kind: "urgent" }, me, false)).toEqual({
      title: "Urgent update",
      body: "A new update was shared with you",
    });
    expect(postNotice({ author_id: "u2", kind: "note" }, me, false)?.title).toBe("Class update");
    expect(postNotice({ author_id: me }, me, false)).toBeNull();
    expect(postNotice({ author_id: "u2" }, me, true)).toBeNull();
  });
});

describe("bridge", () => {
  afterEach(() => {
    delete window.__VELMORA__;
    vi.restoreAllMocks();
  });

  it("inside the host invokes the commands and ignores their failures", async () => {
    const invoke = vi.fn().mockRejectedValue(new Error("blocked"));
    window.__VELMORA__ = { invoke };
    expect(isDesktopApp()).toBe(true);
    openExternal("https://example.org");
    desktopNotify("T", "B");
    openPaymentPage("https://pay.example/checkout");
    await Promise.resolve();
    expect(invoke.mock.calls).toEqual([
      ["open_external", { url: "https://example.org" }],
      ["notify", { title: "T", body: "B" }],
      ["open_external", { url: "https://pay.example/checkout" }],
    ]);
  });

  it("inside the host hands a refused outside link to a new window, and an app link's refusal to the caller", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const invoke = vi.fn(async (_command: string, args: Record<string, unknown>) => {
      if (args.url === "https://ok.example/") return undefined;
      throw new Error("blocked");
    });
    window.__VELMORA__ = { invoke };
    openExternal("https://ok.example/");
    openExternal("http://plain.example/");
    await expect(openWithSystem("otpauth://totp/Velmora?secret=A")).rejects.toThrow("blocked");
    await vi.waitFor(() => expect(open).toHaveBeenCalledTimes(1));
    expect(open).toHaveBeenCalledWith("http://plain.example/", "_blank", "noopener,noreferrer");
  });

  it("in a browser opens links itself and raises no notification", () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    expect(isDesktopApp()).toBe(false);
    openExternal("https://example.org");
    desktopNotify("T", "B");
    expect(open).toHaveBeenCalledWith("https://example.org", "_blank", "noopener,noreferrer");
  });
});
