import { describe, expect, it } from "vitest";
import { HEADLESS_UPLOAD_LIMIT_BYTES, HEADLESS_UPLOAD_REFUSAL, uploadRefusal } from "./upload-limit";

describe("the upload limit", () => {
  const desktop = { __BREVANTO_BRIDGE__: { transport: "webkit" as const, label: "main" } };
  it.each([
    ["headless, at the limit", {}, HEADLESS_UPLOAD_LIMIT_BYTES, null],
    ["headless, one byte over", {}, HEADLESS_UPLOAD_LIMIT_BYTES + 1, HEADLESS_UPLOAD_REFUSAL],
    ["desktop, well over", desktop, 8 * HEADLESS_UPLOAD_LIMIT_BYTES, null],
  ])("%s", (_, page, size, refusal) => expect(uploadRefusal(size, page)).toBe(refusal));
});
