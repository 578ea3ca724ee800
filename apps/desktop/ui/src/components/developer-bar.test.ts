import { expect, it } from "vitest";
import { memoryText, shortHash } from "./DeveloperBar";

it("shows the commit's first seven hex digits and the memory in MiB", () => {
  expect(shortHash("0123456789abcdef0123456789abcdef01234567")).toBe("0123456");
  expect(shortHash("")).toBe("unknown");
  expect(shortHash("not-a-hash")).toBe("unknown");
  expect(memoryText(157_286_400)).toBe("150.0 MiB");
});
