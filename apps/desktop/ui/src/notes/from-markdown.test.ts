import { getSchema } from "@tiptap/react";
import { describe, expect, it } from "vitest";
import { noteEditorExtensions } from "./extensions";
import { markdownToNoteDoc } from "./from-markdown";

const text = (value: string, ...marks: object[]) => (marks.length > 0 ? { type: "text", text: value, marks } : { type: "text", text: value });
const para = (...content: object[]) => ({ type: "paragraph", content });

describe("Markdown as editor nodes", () => {
  it.each([
    ["a heading and a paragraph whose lines stay lines", "## Plan\r\none\ntwo", [
      { type: "heading", attrs: { level: 2 }, content: [text("Plan")] },
      para(text("one"), { type: "hardBreak" }, text("two")),
    ]],
    ["nested marks and a safe link", "**bold _both_** ~~gone~~ `x` [site](https://a.example)", [
      para(text("bold ", { type: "bold" }), text("both", { type: "bold" }, { type: "italic" }), text(" "), text("gone", { type: "strike" }), text(" "),
        text("x", { type: "code" }), text(" "), text("site", { type: "link", attrs: { href: "https://a.example" } })),
    ]],
    ["a link to a script keeps only its text", "[click](javascript:alert(1))", [para(text("click"))]],
    ["raw HTML and images stay as their text", "hi <b>there</b> ![cat](http://x/cat.png)", [
      para(text("hi "), text("<b>"), text("there"), text("</b>"), text(" "), text("![cat](http://x/cat.png)")),
    ]],
    ["numbered, nested and task lists", "3. one\n   - inner\n\n- [x] done\n- [ ] todo", [
      { type: "orderedList", attrs: { start: 3 }, content: [
        { type: "listItem", content: [para(text("one")), { type: "bulletList", content: [{ type: "listItem", content: [para(text("inner"))] }] }] },
      ] },
      { type: "taskList", content: [
        { type: "taskItem", attrs: { checked: true }, content: [para(text("done"))] },
        { type: "taskItem", attrs: { checked: false }, content: [para(text("todo"))] },
      ] },
    ]],
    ["quote, code and rule", "> said\n\n```ts\nlet a;\n```\n\n---", [
      { type: "blockquote", content: [para(text("said"))] },
      { type: "codeBlock", attrs: { language: "ts" }, content: [text("let a;")] },
      { type: "horizontalRule" },
    ]],
    ["a table stays as its text", "| a | b |\n|---|---|\n| 1 | 2 |", [
      para(text("| a | b |"), { type: "hardBreak" }, text("|---|---|"), { type: "hardBreak" }, text("| 1 | 2 |")),
    ]],
    ["blank text is one empty paragraph", "  \n\n", [{ type: "paragraph" }]],
  ])("%s", (_, markdown, content) => {
    const doc = markdownToNoteDoc(markdown);
    expect(doc).toEqual({ type: "doc", content });
    // Every document made here opens in the editor.
    expect(() => getSchema(noteEditorExtensions()).nodeFromJSON(doc).check()).not.toThrow();
  });
});
