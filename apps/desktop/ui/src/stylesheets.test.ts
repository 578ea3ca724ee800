import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

const read = (name: string) => readFileSync(new URL(`./${name}`, import.meta.url), "utf8");

/** The deepest nesting of blocks, and the depth at the end (comments and strings left out). */
function depths(css: string): { deepest: number; end: number } {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "").replace(/"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'/g, '""');
  let depth = 0;
  let deepest = 0;
  for (const character of text) {
    if (character === "{") deepest = Math.max(deepest, ++depth);
    else if (character === "}") depth -= 1;
  }
  return { deepest, end: depth };
}

describe("the stylesheets", () => {
  // A block left open nests every later rule inside it (CSS nesting), and those rules then match nothing.
  it.each([
    ["screens.css"],
    ["styles.css"],
  ])("%s closes every block and nests none beyond @media", (name) => {
    const css = read(name);
    expect(css.length).toBeGreaterThan(100);
    const { deepest, end } = depths(css);
    expect(end).toBe(0);
    expect(deepest).toBeLessThanOrEqual(2);
  });
});
