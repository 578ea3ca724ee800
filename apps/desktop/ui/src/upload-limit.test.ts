import { describe, expect, it } from "vitest";
import { pageBridgeKind, uploadRefusal } from "./upload-limit";

describe("uploadRefusal", () => {
  it.each([
    ["headless, at the limit", "headless", 1024 * 1024, null],
    ["headless, one byte over", "headless", 1024 * 1024 + 1, "Files larger than 1 MB can't be attached in this window yet."],
    ["desktop, well over the headless limit", "desktop", 8 * 1024 * 1024, null],
    ["desktop, one byte over its own", "desktop", 16 * 1024 * 1024 + 1, "Files larger than 16 MB can't be attached yet."],
  ] as const)("%s", (_, bridge, size, refusal) => expect(uploadRefusal(size, bridge)).toBe(refusal));

  it("tells the desktop window's bridge from the headless one", () => {
    expect(pageBridgeKind({ __BREVANTO_BRIDGE__: { transport: "webkit" } })).toBe("desktop");
    expect(pageBridgeKind({})).toBe("headless");
  });
});
