// The user's note (the editor's JSON tree) as Markdown, for the language model's prompt: headings,
// lists (bullets, numbers, tasks, nested), quotes, code, rules, and the marks **bold**, _italic_,
// <u>underline</u>, ~~strike~~, `code` and links (http(s) and mailto only; others keep their text).

import { safeHref, type EditorNode } from "./document";

function inline(nodes: EditorNode[] | undefined): string {
  let out = "";
  for (const node of nodes ?? []) {
    if (node.type === "hardBreak") {
      out += "\n";
      continue;
    }
    if (node.type !== "text" || typeof node.text !== "string") {
      out += inline(node.content);
      continue;
    }
    let text = node.text;
    const marks = new Map((node.marks ?? []).map((mark) => [mark.type, mark]));
    if (marks.has("code")) text = `\`${text}\``;
    if (marks.has("bold")) text = `**${text}**`;
    if (marks.has("italic")) text = `_${text}_`;
    if (marks.has("underline")) text = `<u>${text}</u>`;
    if (marks.has("strike")) text = `~~${text}~~`;
    const href = safeHref(marks.get("link")?.attrs?.href);
    if (href !== null) text = `[${text}](${href})`;
    out += text;
  }
  return out;
}

function indent(text: string, prefix: string): string {
  return text
    .split("\n")
    .map((line) => (line === "" ? line : prefix + line))
    .join("\n");
}

/** A list item: its first block after the marker, the rest indented under it. */
function item(node: EditorNode, marker: string): string {
  const body = blocks(node.content).join("\n");
  const [first = "", ...rest] = body.split("\n");
  return [marker + first, ...rest.map((line) => (line === "" ? line : " ".repeat(marker.length) + line))].join("\n");
}

function block(node: EditorNode): string | null {
  switch (node.type) {
    case "paragraph":
      return inline(node.content);
    case "heading": {
      const level = Math.min(6, Math.max(1, Number(node.attrs?.level) || 1));
      return `${"#".repeat(level)} ${inline(node.content)}`;
    }
    case "bulletList":
      return (node.content ?? []).map((child) => item(child, "- ")).join("\n");
    case "orderedList": {
      const start = Number(node.attrs?.start) || 1;
      return (node.content ?? []).map((child, i) => item(child, `${start + i}. `)).join("\n");
    }
    case "taskList":
      return (node.content ?? []).map((child) => item(child, child.attrs?.checked === true ? "- [x] " : "- [ ] ")).join("\n");
    case "blockquote":
      return indent(blocks(node.content).join("\n\n"), "> ");
    case "codeBlock": {
      const language = typeof node.attrs?.language === "string" ? node.attrs.language : "";
      return `\`\`\`${language}\n${inline(node.content)}\n\`\`\``;
    }
    case "horizontalRule":
      return "---";
    default:
      return node.content ? blocks(node.content).join("\n\n") : null;
  }
}

function blocks(nodes: EditorNode[] | undefined): string[] {
  const out: string[] = [];
  for (const node of nodes ?? []) {
    const text = block(node);
    if (text !== null) out.push(text);
  }
  return out;
}

/** The note as Markdown; an empty note gives "". */
export function noteMarkdown(doc: EditorNode): string {
  return blocks(doc.type === "doc" ? doc.content : [doc])
    .filter((text) => text.trim() !== "")
    .join("\n\n");
}
