import { describe, expect, it } from "vitest";
import { describeTypes, parseNote, safeHref, type EditorNode } from "./document";

const doc = (...content: EditorNode[]): EditorNode => ({ type: "doc", content });
const para = (...content: EditorNode[]): EditorNode => ({ type: "paragraph", content });
const link = (href: string): EditorNode => ({ type: "text", text: "x", marks: [{ type: "bold" }, { type: "link", attrs: { href } }] });

describe("parseNote", () => {
  it.each([
    { name: "empty body", body: "", format: "prosemirror_json", kind: "editable" },
    { name: "a document without blocks", body: '{"content":[],"type":"doc"}', format: "prosemirror_json", kind: "editable" },
    { name: "editor vocabulary", body: JSON.stringify(doc({ type: "taskList", content: [{ type: "taskItem", attrs: { checked: true }, content: [para({ type: "text", text: "a" })] }] })), format: "prosemirror_json", kind: "editable" },
    { name: "a mention", body: JSON.stringify(doc(para({ type: "mention-@", attrs: { id: "1", type: "human", label: "Ann" } }))), format: "prosemirror_json", kind: "read-only" },
    { name: "an image", body: JSON.stringify(doc({ type: "image", attrs: { src: "a.png" } })), format: "prosemirror_json", kind: "read-only" },
    { name: "an unknown mark", body: JSON.stringify(doc(para({ type: "text", text: "a", marks: [{ type: "highlight" }] }))), format: "prosemirror_json", kind: "read-only" },
    { name: "markdown", body: "# Hi", format: "markdown", kind: "plain" },
    { name: "broken JSON", body: "{", format: "prosemirror_json", kind: "plain" },
    { name: "JSON that is no document", body: "[1]", format: "prosemirror_json", kind: "plain" },
  ])("$name opens $kind", ({ body, format, kind }) => {
    expect(parseNote(body, format).kind).toBe(kind);
  });

  it("names the types it cannot edit", () => {
    const parsed = parseNote(JSON.stringify(doc(para({ type: "mention-@" }), { type: "image" })), "prosemirror_json");
    expect(parsed).toMatchObject({ kind: "read-only", unsupported: ["mention-@", "image"] });
  });

  it("drops links to anything but the web and mail, keeping their text and other marks", () => {
    const parsed = parseNote(JSON.stringify(doc(para(link("javascript:alert(1)"), link("https://a.example"), link(" MAILTO:x@y")))), "prosemirror_json");
    expect(parsed.kind).toBe("editable");
    const texts = (parsed as { doc: EditorNode }).doc.content![0]!.content!;
    expect(texts.map((t) => t.marks!.map((m) => m.type))).toEqual([["bold"], ["bold", "link"], ["bold", "link"]]);
  });
});

it.each([
  [["mention-@"], "mentions"],
  [["image", "mention-@", "mention-#"], "images and mentions"],
  [["image", "highlight", "table"], "images and other formatting"],
])("describes %j as %s", (types, text) => {
  expect(describeTypes(types)).toBe(text);
});

describe("safeHref", () => {
  it.each([
    ["https://a.example/x", "https://a.example/x"],
    ["http://a.example", "http://a.example"],
    ["mailto:a@b.example", "mailto:a@b.example"],
    ["javascript:alert(1)", null],
    ["data:text/html,<b>", null],
    ["//a.example", null],
    ["file:///etc/passwd", null],
    [5, null],
  ])("%s", (href, expected) => {
    expect(safeHref(href)).toBe(expected);
  });
});
