// The stylesheets' blocks close where they should. A brace lost in a merge does not fail the build:
// the browser reads every later rule as nested inside the open one and none of them applies (the
// team screens once lost their layout that way). The stylesheets use no nesting, so a rule opened
// inside another rule's block, or a block left open at the end, is such a loss.
import { describe, expect, it } from "vitest";

/** The lines where a rule opens inside a rule that is not an at-rule, and the depth left at the end. */
function unclosedBlocks(css: string): { nestedAt: number[]; openAtEnd: number } {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, (comment) => comment.replace(/[^\n]/g, " ")).replace(/"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'/g, '""');
  const open: boolean[] = []; // per open block: whether it is an at-rule's
  const nestedAt: number[] = [];
  let line = 1;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "\n") line++;
    else if (c === "{") {
      const prelude = text.slice(start, i).trim();
      if (open.length > 0 && !open[open.length - 1]) nestedAt.push(line);
      open.push(prelude.startsWith("@"));
      start = i + 1;
    } else if (c === "}") {
      open.pop();
      start = i + 1;
    } else if (c === ";") start = i + 1;
  }
  return { nestedAt, openAtEnd: open.length };
}

const stylesheets: Record<string, string> = import.meta.glob("./**/*.css", { query: "?raw", import: "default", eager: true });

describe("the stylesheets", () => {
  it.each(Object.entries(stylesheets))("%s closes every block before the next rule", (_name, css) => {
    expect(unclosedBlocks(css)).toEqual({ nestedAt: [], openAtEnd: 0 });
  });

  it("finds a lost brace, and passes at-rules' blocks", () => {
    expect(unclosedBlocks(".a {\n  color: red;\n.b {\n  margin: 0;\n}\n")).toEqual({ nestedAt: [3], openAtEnd: 1 });
    expect(unclosedBlocks('@media (width < 40rem) {\n  .a { content: "}"; }\n}\n/* } */')).toEqual({ nestedAt: [], openAtEnd: 0 });
  });
});
