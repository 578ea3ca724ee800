import { describe, expect, it } from "vitest";
import { SHOWN_TITLE_CHARACTERS, sessionTitle, shortTitle } from "./sessions";

describe("shown titles", () => {
  const n = SHOWN_TITLE_CHARACTERS;
  const smile = "\u{1F600}";
  it.each([
    ["at the bound", "a".repeat(n), "a".repeat(n)],
    ["one past it", "a".repeat(n + 1), "a".repeat(n) + "…"],
    ["a huge one", "b".repeat(5_000_000), "b".repeat(n) + "…"],
    ["astral characters at the bound, counted once each", smile.repeat(n), smile.repeat(n)],
    ["astral characters past it, never split", "a" + smile.repeat(n), "a" + smile.repeat(n - 1) + "…"],
  ])("keeps a title %s to its bound", (_, title, shown) => {
    expect(shortTitle(title)).toBe(shown);
  });

  it("names blank titles and shortens the rest in lists", () => {
    expect(sessionTitle(" \n")).toBe("Untitled session");
    expect(sessionTitle("c".repeat(n + 9))).toBe("c".repeat(n) + "…");
  });
});
