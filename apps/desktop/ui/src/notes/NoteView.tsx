// A read-only rendering of a note document as React elements: text stays text, whatever it holds.

import type { ReactNode } from "react";
import { safeHref, type EditorNode } from "./document";

function marked(node: EditorNode): ReactNode {
  let out: ReactNode = node.text ?? "";
  for (const mark of node.marks ?? []) {
    switch (mark.type) {
      case "bold":
        out = <strong>{out}</strong>;
        break;
      case "italic":
        out = <em>{out}</em>;
        break;
      case "strike":
        out = <s>{out}</s>;
        break;
      case "code":
        out = <code>{out}</code>;
        break;
      case "link": {
        const href = safeHref(mark.attrs?.href);
        if (href) out = <a href={href} rel="noopener noreferrer nofollow">{out}</a>;
        break;
      }
    }
  }
  return out;
}

function children(node: EditorNode): ReactNode[] {
  return (node.content ?? []).map((child, index) => <NodeView key={index} node={child} />);
}

function NodeView({ node }: { node: EditorNode }): ReactNode {
  const attrs = node.attrs ?? {};
  switch (node.type) {
    case "text":
      return marked(node);
    case "paragraph":
      return <p>{children(node)}</p>;
    case "heading": {
      const level = Math.min(Math.max(Number(attrs.level) || 1, 1), 6);
      const Tag = `h${Math.min(level + 1, 6)}` as "h2";
      return <Tag>{children(node)}</Tag>;
    }
    case "bulletList":
      return <ul>{children(node)}</ul>;
    case "orderedList":
      return <ol start={typeof attrs.start === "number" ? attrs.start : undefined}>{children(node)}</ol>;
    case "taskList":
      return <ul className="task-list">{children(node)}</ul>;
    case "listItem":
      return <li>{children(node)}</li>;
    case "taskItem":
      return (
        <li className="task-item">
          <input type="checkbox" checked={attrs.checked === true} disabled aria-label={attrs.checked === true ? "Done" : "Not done"} />
          <div>{children(node)}</div>
        </li>
      );
    case "blockquote":
      return <blockquote>{children(node)}</blockquote>;
    case "codeBlock":
      return (
        <pre>
          <code>{children(node)}</code>
        </pre>
      );
    case "horizontalRule":
      return <hr />;
    case "hardBreak":
      return <br />;
    case "image":
      return <span className="placeholder-chip">[Image{typeof attrs.alt === "string" && attrs.alt ? `: ${attrs.alt}` : ""}]</span>;
    default:
      if (node.type.startsWith("mention-")) return <span className="mention">@{typeof attrs.label === "string" ? attrs.label : ""}</span>;
      return <>{children(node)}</>;
  }
}

export function NoteView({ doc }: { doc: EditorNode }) {
  return <div className="note-view">{children(doc)}</div>;
}
