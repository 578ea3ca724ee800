// The model's answer to the title prompt, as a session title: plain text on one line.

import { excerptAsText } from "../search/excerpt-text";

const TITLE_LIMIT = 200;

/**
 * The answer with its Markdown taken out ("# **Launch** plan" is "Launch plan") and its lines joined,
 * trimmed and cut at 200 characters; null when it is empty or "<EMPTY>" (keep the title).
 */
export function cleanTitle(answer: string): string | null {
  if (answer.trim() === "<EMPTY>") return null;
  const plain = excerptAsText([{ text: answer, match: false }])
    .map((part) => part.text)
    .join("")
    .trim();
  if (plain === "" || plain === "<EMPTY>") return null;
  const characters = Array.from(plain);
  return characters.length > TITLE_LIMIT ? characters.slice(0, TITLE_LIMIT).join("").trimEnd() : plain;
}
