// The model's answer to the title prompt, as a session title.

const TITLE_LIMIT = 200;

/** The answer trimmed and cut at 200 characters; null when it is empty or "<EMPTY>" (keep the title). */
export function cleanTitle(answer: string): string | null {
  const trimmed = answer.trim();
  if (trimmed === "" || trimmed === "<EMPTY>") return null;
  const characters = Array.from(trimmed);
  return characters.length > TITLE_LIMIT ? characters.slice(0, TITLE_LIMIT).join("").trimEnd() : trimmed;
}
