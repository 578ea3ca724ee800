// Markdown from a language model, shown read-only. The text is parsed by `marked`'s lexer and its token
// tree becomes React elements here: nothing is ever inserted as HTML. Raw HTML shows as text, links
// keep only http(s) and mailto targets, and images are not loaded (their description shows instead).

import { Lexer, type Token, type Tokens } from "marked";
import type { ReactNode } from "react";
import { safeHref } from "./document";

function inline(tokens: Token[] | undefined, key = ""): ReactNode[] {
  return (tokens ?? []).map((token, index) => inlineToken(token, `${key}${index}`));
}

function inlineToken(token: Token, key: string): ReactNode {
  switch (token.type) {
    case "strong":
      return <strong key={key}>{inline((token as Tokens.Strong).tokens, key)}</strong>;
    case "em":
      return <em key={key}>{inline((token as Tokens.Em).tokens, key)}</em>;
    case "del":
      return <del key={key}>{inline((token as Tokens.Del).tokens, key)}</del>;
    case "codespan":
      return <code key={key}>{(token as Tokens.Codespan).text}</code>;
    case "br":
      return <br key={key} />;
    case "link": {
      const link = token as Tokens.Link;
      const href = safeHref(link.href);
      const content = inline(link.tokens, key);
      return href === null ? (
        <span key={key}>{content}</span>
      ) : (
        <a key={key} href={href} rel="noopener noreferrer nofollow" target="_blank">
          {content}
        </a>
      );
    }
    case "image": {
      const image = token as Tokens.Image;
      return (
        <span key={key} className="muted">
          [image{image.text ? `: ${image.text}` : ""}]
        </span>
      );
    }
    case "text": {
      const text = token as Tokens.Text;
      return text.tokens ? <span key={key}>{inline(text.tokens, key)}</span> : text.text;
    }
    case "escape":
      return (token as Tokens.Escape).text;
    case "html":
    case "tag":
      return (token as Tokens.HTML).raw; // as text, never as markup
    case "checkbox":
      return null;
    default:
      return "raw" in token ? String(token.raw) : "";
  }
}

function block(token: Token, key: string): ReactNode {
  switch (token.type) {
    case "heading": {
      const heading = token as Tokens.Heading;
      const level = Math.min(6, Math.max(1, heading.depth));
      const Tag = `h${level}` as "h1";
      return <Tag key={key}>{inline(heading.tokens, key)}</Tag>;
    }
    case "paragraph":
      return <p key={key}>{inline((token as Tokens.Paragraph).tokens, key)}</p>;
    case "list": {
      const list = token as Tokens.List;
      const items = list.items.map((item, index) => (
        <li key={`${key}-${index}`}>
          {item.task && <input type="checkbox" checked={item.checked === true} disabled readOnly aria-label={item.checked ? "Done" : "Not done"} />}
          {blocks(item.tokens, `${key}-${index}-`, true)}
        </li>
      ));
      return list.ordered ? (
        <ol key={key} start={typeof list.start === "number" ? list.start : undefined}>
          {items}
        </ol>
      ) : (
        <ul key={key}>{items}</ul>
      );
    }
    case "blockquote":
      return <blockquote key={key}>{blocks((token as Tokens.Blockquote).tokens, `${key}-`)}</blockquote>;
    case "code":
      return (
        <pre key={key}>
          <code>{(token as Tokens.Code).text}</code>
        </pre>
      );
    case "hr":
      return <hr key={key} />;
    case "table": {
      const table = token as Tokens.Table;
      return (
        <table key={key}>
          <thead>
            <tr>
              {table.header.map((cell, index) => (
                <th key={index}>{inline(cell.tokens, `${key}h${index}`)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {table.rows.map((row, r) => (
              <tr key={r}>
                {row.map((cell, c) => (
                  <td key={c}>{inline(cell.tokens, `${key}r${r}c${c}`)}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      );
    }
    case "space":
    case "checkbox": // a task item's box: drawn with its item
      return null;
    case "html":
      return <p key={key}>{(token as Tokens.HTML).raw}</p>;
    case "text": {
      // A tight list item's text
      const text = token as Tokens.Text;
      return <span key={key}>{text.tokens ? inline(text.tokens, key) : text.text}</span>;
    }
    default:
      return "raw" in token ? <p key={key}>{String(token.raw)}</p> : null;
  }
}

function blocks(tokens: Token[] | undefined, key = "", tight = false): ReactNode[] {
  return (tokens ?? []).map((token, index) => (tight && token.type === "text" ? inlineToken(token, `${key}${index}`) : block(token, `${key}${index}`)));
}

/** Something drawn after a fenced block (three backticks) of the top level, given the block's text. */
export type FenceAction = (code: string, index: number) => ReactNode;

function isFence(token: Token): token is Tokens.Code {
  return token.type === "code" && /^ {0,3}```/.test(token.raw);
}

export function markdownElements(markdown: string, fenceAction?: FenceAction): ReactNode[] {
  const tokens = new Lexer({ gfm: true }).lex(markdown);
  if (!fenceAction) return blocks(tokens);
  let fences = 0;
  return tokens.map((token, index) => {
    const drawn = block(token, `${index}`);
    if (!isFence(token)) return drawn;
    const action = fenceAction(token.text, fences++);
    return (
      <div key={`${index}f`} className="fenced-block">
        {drawn}
        {action}
      </div>
    );
  });
}

export function MarkdownView({ markdown, label, fenceAction }: { markdown: string; label?: string; fenceAction?: FenceAction }) {
  return (
    <div className="note-view markdown-view" aria-label={label}>
      {markdownElements(markdown, fenceAction)}
    </div>
  );
}
