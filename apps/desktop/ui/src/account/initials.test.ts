import { describe, expect, it } from "vitest";
import { initialsOf } from "./AccountTab";

describe("account initials", () => {
  it.each([
    ["Ada Lovelace", "ada@example.com", "AL"],
    ["  ada   king lovelace ", null, "AK"],
    ["Émile", null, "É"],
    [null, "grace@example.com", "G"],
    ["", "", "?"],
    [null, null, "?"],
  ])("%s / %s gives %s", (name, email, initials) => {
    expect(initialsOf(name, email)).toBe(initials);
  });
});
