import { describe, expect, it } from "vitest";
import type { EditorNode } from "./document";
import { noteMarkdown } from "./markdown";

const text = (t: string, ...marks: (string | { type: string; attrs?: Record<string, unknown> })[]): EditorNode => ({
  type: "text",
  text: t,
  marks: marks.map((m) => (typeof m === "string" ? { type: m } : m)),
});
const p = (...content: EditorNode[]): EditorNode => ({ type: "paragraph", content });
const li = (...content: EditorNode[]): EditorNode => ({ type: "listItem", content });
const doc = (...content: EditorNode[]): EditorNode => ({ type: "doc", content });

describe("note as Markdown", () => {
  it.each<{ name: string; doc: EditorNode; markdown: string }>([
    { name: "empty note", doc: doc(p()), markdown: "" },
    { name: "headings", doc: doc({ type: "heading", attrs: { level: 1 }, content: [text("Plan")] }, { type: "heading", attrs: { level: 3 }, content: [text("Key")] }), markdown: "# Plan\n\n### Key" },
    {
      name: "the four emphasis styles and code",
      doc: doc(p(text("b", "bold"), text(" "), text("i", "italic"), text(" "), text("u", "underline"), text(" "), text("s", "strike"), text(" "), text("c", "code"))),
      markdown: "**b** _i_ <u>u</u> ~~s~~ `c`",
    },
    { name: "bold italic together", doc: doc(p(text("both", "bold", "italic"))), markdown: "_**both**_" },
    {
      name: "links, unsafe ones as text",
      doc: doc(p(text("site", { type: "link", attrs: { href: "https://example.com" } }), text(" "), text("bad", { type: "link", attrs: { href: "javascript:alert(1)" } }))),
      markdown: "[site](https://example.com) bad",
    },
    {
      name: "nested bullet and numbered lists",
      doc: doc({ type: "bulletList", content: [li(p(text("a")), { type: "orderedList", attrs: { start: 3 }, content: [li(p(text("x"))), li(p(text("y")))] }), li(p(text("b")))] }),
      markdown: "- a\n  3. x\n  4. y\n- b",
    },
    {
      name: "tasks",
      doc: doc({ type: "taskList", content: [{ type: "taskItem", attrs: { checked: true }, content: [p(text("done"))] }, { type: "taskItem", attrs: { checked: false }, content: [p(text("todo"))] }] }),
      markdown: "- [x] done\n- [ ] todo",
    },
    { name: "quote, rule, code block, line break", doc: doc({ type: "blockquote", content: [p(text("q"))] }, { type: "horizontalRule" }, { type: "codeBlock", attrs: { language: "ts" }, content: [text("let a;")] }, p(text("one"), { type: "hardBreak" }, text("two"))), markdown: "> q\n\n---\n\n```ts\nlet a;\n```\n\none\ntwo" },
  ])("$name", ({ doc: input, markdown }) => {
    expect(noteMarkdown(input)).toBe(markdown);
  });
});
