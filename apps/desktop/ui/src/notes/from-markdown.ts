// Markdown as a note editor document. `marked`'s lexer reads the text; its token tree becomes the
// editor's nodes: headings, paragraphs, bullet, numbered and task lists, quotes, code, rules, and the
// marks bold, italic, strike, code and links (http(s) and mailto only). What the editor has no node for
// (tables, raw HTML, images) stays as its Markdown text, so nothing is lost.

import { Lexer, type Token, type Tokens } from "marked";
import { safeHref, type EditorNode } from "./document";

type Mark = NonNullable<EditorNode["marks"]>[number];

/** Text with its lines kept: each newline a hard break. */
function textNodes(text: string, marks: Mark[]): EditorNode[] {
  const nodes: EditorNode[] = [];
  text.split("\n").forEach((line, index) => {
    if (index > 0) nodes.push({ type: "hardBreak" });
    if (line !== "") nodes.push(marks.length > 0 ? { type: "text", text: line, marks } : { type: "text", text: line });
  });
  return nodes;
}

function inline(tokens: Token[] | undefined, marks: Mark[] = []): EditorNode[] {
  const nodes: EditorNode[] = [];
  for (const token of tokens ?? []) {
    const within = (mark: Mark) => inline((token as { tokens?: Token[] }).tokens, [...marks, mark]);
    switch (token.type) {
      case "strong":
        nodes.push(...within({ type: "bold" }));
        break;
      case "em":
        nodes.push(...within({ type: "italic" }));
        break;
      case "del":
        nodes.push(...within({ type: "strike" }));
        break;
      case "codespan":
        nodes.push(...textNodes((token as Tokens.Codespan).text, [...marks, { type: "code" }]));
        break;
      case "br":
        nodes.push({ type: "hardBreak" });
        break;
      case "link": {
        const href = safeHref((token as Tokens.Link).href);
        nodes.push(...(href === null ? inline((token as Tokens.Link).tokens, marks) : within({ type: "link", attrs: { href } })));
        break;
      }
      case "text": {
        const text = token as Tokens.Text;
        nodes.push(...(text.tokens ? inline(text.tokens, marks) : textNodes(text.text, marks)));
        break;
      }
      case "escape":
        nodes.push(...textNodes((token as Tokens.Escape).text, marks));
        break;
      case "checkbox":
        break; // a task item's box: its item carries the state
      default:
        // Raw HTML, images and anything else: their Markdown, as text.
        nodes.push(...textNodes("raw" in token ? String(token.raw) : "", marks));
    }
  }
  return nodes;
}

function paragraph(content: EditorNode[]): EditorNode {
  return content.length > 0 ? { type: "paragraph", content } : { type: "paragraph" };
}

/** A list item's blocks; the editor wants a paragraph first. */
function itemContent(item: Tokens.ListItem): EditorNode[] {
  const content = blocks(item.tokens);
  return content[0]?.type === "paragraph" ? content : [{ type: "paragraph" }, ...content];
}

function list(token: Tokens.List): EditorNode {
  if (token.items.length > 0 && token.items.every((item) => item.task)) {
    return {
      type: "taskList",
      content: token.items.map((item) => ({ type: "taskItem", attrs: { checked: item.checked === true }, content: itemContent(item) })),
    };
  }
  const items = token.items.map((item) => ({ type: "listItem", content: itemContent(item) }));
  if (!token.ordered) return { type: "bulletList", content: items };
  const start = typeof token.start === "number" ? token.start : 1;
  return { type: "orderedList", attrs: { start }, content: items };
}

function block(token: Token): EditorNode | null {
  switch (token.type) {
    case "space":
    case "checkbox":
      return null;
    case "heading": {
      const heading = token as Tokens.Heading;
      return { type: "heading", attrs: { level: heading.depth }, content: inline(heading.tokens) };
    }
    case "paragraph":
      return paragraph(inline((token as Tokens.Paragraph).tokens));
    case "text": {
      // A tight list item's text.
      const text = token as Tokens.Text;
      return paragraph(text.tokens ? inline(text.tokens) : textNodes(text.text, []));
    }
    case "list":
      return list(token as Tokens.List);
    case "blockquote": {
      const content = blocks((token as Tokens.Blockquote).tokens);
      return { type: "blockquote", content: content.length > 0 ? content : [{ type: "paragraph" }] };
    }
    case "code": {
      const code = token as Tokens.Code;
      const node: EditorNode = { type: "codeBlock", attrs: { language: code.lang ? code.lang : null } };
      if (code.text !== "") node.content = [{ type: "text", text: code.text }];
      return node;
    }
    case "hr":
      return { type: "horizontalRule" };
    default: {
      // Tables, raw HTML blocks and the rest: their Markdown as a paragraph of text.
      const raw = ("raw" in token ? String(token.raw) : "").replace(/^\n+|\n+$/g, "");
      return raw.trim() === "" ? null : paragraph(textNodes(raw, []));
    }
  }
}

function blocks(tokens: Token[] | undefined): EditorNode[] {
  return (tokens ?? []).map(block).filter((node): node is EditorNode => node !== null);
}

export function markdownToNoteDoc(markdown: string): EditorNode {
  const content = blocks(new Lexer({ gfm: true }).lex(markdown.replace(/\r\n?/g, "\n")));
  return { type: "doc", content: content.length > 0 ? content : [{ type: "paragraph" }] };
}
