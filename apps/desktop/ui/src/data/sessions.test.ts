import { describe, expect, it } from "vitest";
import { boundedTitleEdit, SHOWN_TITLE_CHARACTERS, sessionTitle, shortTitle } from "./sessions";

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

describe("the title field's bound", () => {
  const n = SHOWN_TITLE_CHARACTERS;
  const smile = "\u{1F600}";
  it.each([
    ["typed within the bound", "a".repeat(n - 1), "a".repeat(n), { title: "a".repeat(n), cut: false }],
    ["typed at the end past it", "a".repeat(n), "a".repeat(n) + "b", { title: "a".repeat(n), cut: true, caret: n }],
    ["pasted in the middle past it", "ab".repeat(n / 2 - 2), "a" + "X".repeat(10) + "b" + "ab".repeat(n / 2 - 3), { title: "a" + "XXXX" + "b" + "ab".repeat(n / 2 - 3), cut: true, caret: 5 }],
    ["astral characters pasted, never split", "a".repeat(n - 2), "a".repeat(n - 2) + smile.repeat(3), { title: "a".repeat(n - 2) + smile.repeat(2), cut: true, caret: n - 2 + 4 }],
    ["a huge paste into an empty title", "", "p".repeat(5_000_000), { title: "p".repeat(n), cut: true, caret: n }],
    ["typed into a title shown shortened", "c".repeat(n) + "…", "d" + "c".repeat(n) + "…", { title: "d" + "c".repeat(n - 1), cut: true, caret: n }],
  ])("keeps the text %s", (_, previous, next, expected) => {
    expect(boundedTitleEdit(previous, next)).toMatchObject(expected);
  });
});
