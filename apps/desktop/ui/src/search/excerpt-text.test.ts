import { describe, expect, it } from "vitest";
import { excerptAsText } from "./excerpt-text";

/** Parts written with the matches in [brackets]. */
function parts(marked: string) {
  return marked
    .split(/(\[\[.*?\]\])/)
    .filter((text) => text !== "")
    .map((text) => (text.startsWith("[[") ? { text: text.slice(2, -2), match: true } : { text, match: false }));
}
const shown = (marked: string) =>
  excerptAsText(parts(marked))
    .map((part) => (part.match ? `[[${part.text}]]` : part.text))
    .join("");

describe("search excerpts as text", () => {
  it.each([
    { md: "## Summary\n- Agreed on the **[[quarterly]] plan**", text: "Summary Agreed on the [[quarterly]] plan" },
    { md: "…the [[plan]]**\n\n### Next steps\n1. [ ] Send the *draft*", text: "…the [[plan]] Next steps Send the draft" },
    { md: "See [the [[roadmap]]](https://x.example/r \"R\") and ![chart](c.png)", text: "See the [[roadmap]] and chart" },
    { md: "> quoted `[[code]]` and ~~gone~~ __under__ _it_\n\n---\n\nend", text: "quoted [[code]] and gone under it end" },
    // Plain text typed into a note keeps what only looks like syntax.
    { md: "2 * 3 * 4 = [[24]], snake_case_name, C# and #[[tag]]", text: "2 * 3 * 4 = [[24]], snake_case_name, C# and #[[tag]]" },
    { md: "an escaped \\*star\\* [[here]]", text: "an escaped *star* [[here]]" },
  ])("$md", ({ md, text }) => {
    expect(shown(md)).toBe(text);
  });
});
