// Note documents: the editor's JSON tree (stored in `session_documents.body`, format
// "prosemirror_json"), what this editor can edit of it, and safe links.

/** One node of the editor document; the format is described once, in libs/tiptap/README.md. */
export interface EditorNode {
  type: string;
  attrs?: Record<string, unknown>;
  content?: EditorNode[];
  text?: string;
  marks?: { type: string; attrs?: Record<string, unknown> }[];
}

/** Node and mark types the editor edits; a note with any other opens read-only so that nothing is lost. */
export const EDITABLE_NODES = new Set([
  "doc",
  "paragraph",
  "heading",
  "bulletList",
  "orderedList",
  "listItem",
  "taskList",
  "taskItem",
  "blockquote",
  "codeBlock",
  "horizontalRule",
  "hardBreak",
  "text",
]);
export const EDITABLE_MARKS = new Set(["bold", "italic", "strike", "code", "link"]);

export const EMPTY_DOC: EditorNode = { type: "doc", content: [{ type: "paragraph" }] };

/** Links open only to the web and to mail. */
export function safeHref(href: unknown): string | null {
  if (typeof href !== "string") return null;
  const trimmed = href.trim();
  return /^(https?:\/\/|mailto:)/i.test(trimmed) ? trimmed : null;
}

function isNode(value: unknown): value is EditorNode {
  return typeof value === "object" && value !== null && typeof (value as { type?: unknown }).type === "string";
}

/** The node and mark types of `doc` that the editor lacks, in order of first appearance. */
export function unsupportedTypes(doc: EditorNode): string[] {
  const found = new Set<string>();
  const walk = (node: EditorNode) => {
    if (!EDITABLE_NODES.has(node.type)) found.add(node.type);
    for (const mark of node.marks ?? []) if (!EDITABLE_MARKS.has(mark.type)) found.add(mark.type);
    for (const child of node.content ?? []) if (isNode(child)) walk(child);
  };
  walk(doc);
  return [...found];
}

/** The document with every link mark whose target is not http(s) or mailto taken off its text. */
export function withSafeLinks(node: EditorNode): EditorNode {
  const copy: EditorNode = { ...node };
  if (node.marks)
    copy.marks = node.marks.filter((mark) => mark.type !== "link" || safeHref(mark.attrs?.href) !== null);
  if (node.content) copy.content = node.content.filter(isNode).map(withSafeLinks);
  return copy;
}

/** The kinds of content named by `unsupportedTypes`, as a reader would call them ("mentions and images"). */
export function describeTypes(types: string[]): string {
  const names = [...new Set(types.map((type) => (type.startsWith("mention-") ? "mentions" : type === "image" ? "images" : "other formatting")))];
  return names.length > 1 ? `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}` : (names[0] ?? "");
}

export type ParsedNote =
  | { kind: "editable"; doc: EditorNode }
  | { kind: "read-only"; doc: EditorNode; unsupported: string[] }
  | { kind: "plain"; text: string; reason: string };

/** Reads a stored note body for the editor. */
export function parseNote(body: string, format: string): ParsedNote {
  if (format === "markdown") return { kind: "plain", text: body, reason: "This note is stored as Markdown and is shown as text." };
  if (body.trim() === "") return { kind: "editable", doc: EMPTY_DOC };
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return { kind: "plain", text: body, reason: "This note could not be read as a document and is shown as text." };
  }
  if (!isNode(parsed) || parsed.type !== "doc")
    return { kind: "plain", text: body, reason: "This note could not be read as a document and is shown as text." };
  // A document without blocks (what an empty markdown note converts to) opens as one empty paragraph.
  if (parsed.content === undefined || (Array.isArray(parsed.content) && parsed.content.length === 0)) return { kind: "editable", doc: EMPTY_DOC };
  const doc = withSafeLinks(parsed);
  const unsupported = unsupportedTypes(doc);
  return unsupported.length === 0 ? { kind: "editable", doc } : { kind: "read-only", doc, unsupported };
}
