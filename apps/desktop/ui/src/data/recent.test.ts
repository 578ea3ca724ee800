import { describe, expect, it } from "vitest";
import { parseRecent, recordOpened, RECENT_LIMIT, withOpened, type RecentStore } from "./recent";

describe("the recent list", () => {
  it.each([
    ["nothing stored", null, []],
    ["not JSON", "[", []],
    ["not an array", '{"a":1}', []],
    ["duplicates and non-ids dropped", '["a", "b", "a", 3, "", "c"]', ["a", "b", "c"]],
  ])("reads %s", (_, text, expected) => {
    expect(parseRecent(text)).toEqual(expected);
  });

  it("puts the opened session first once, drops deleted ones and keeps ten", () => {
    const twelve = Array.from({ length: 12 }, (_, i) => `s${i}`);
    expect(withOpened(["a", "b", "c"], "b")).toEqual(["b", "a", "c"]);
    expect(withOpened(["a", "gone", "c"], "new", (id) => id !== "gone")).toEqual(["new", "a", "c"]);
    const capped = withOpened(twelve, "s11");
    expect(capped).toHaveLength(RECENT_LIMIT);
    expect(capped.slice(0, 3)).toEqual(["s11", "s0", "s1"]);
  });

  it("writes opens one after the other, so quick opens do not lose each other", async () => {
    let stored: string | null = JSON.stringify(["old", "deleted"]);
    const store: RecentStore = {
      get: async () => stored,
      set: async (text) => {
        await new Promise((resolve) => setTimeout(resolve, 5));
        stored = text;
        return null;
      },
      liveIds: async (ids) => new Set(ids.filter((id) => id !== "deleted")),
    };
    await Promise.all([recordOpened("a", store), recordOpened("b", store), recordOpened("a", store)]);
    expect(JSON.parse(stored!)).toEqual(["a", "b", "old"]);
  });
});
