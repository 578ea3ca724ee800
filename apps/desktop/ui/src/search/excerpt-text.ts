// A search excerpt as text: the index holds generated notes as Markdown, so their excerpts carry its
// syntax ("## Summary", "**quarterly plan**", links). This takes the syntax out and keeps the words,
// with the matched parts still marked, and folds line breaks into spaces (an excerpt is one line).

import type { HighlightPart } from "../bindings";

interface Unit {
  c: string;
  match: boolean;
}

/** Removes what `pattern` matches, except the groups in `keep`. `pattern` has the g and d flags. */
function strip(units: Unit[], pattern: RegExp, keep: number[] = []): Unit[] {
  const text = units.map((u) => u.c).join("");
  const drop = new Uint8Array(text.length);
  for (const found of text.matchAll(pattern)) {
    const indices = found.indices!;
    const [start, end] = indices[0]!;
    drop.fill(1, start, end);
    for (const group of keep) {
      const range = indices[group];
      if (range) drop.fill(0, range[0], range[1]);
    }
  }
  return units.filter((_, i) => drop[i] === 0);
}

/** Each run of white space that holds a line break becomes one space. */
function foldLines(units: Unit[]): Unit[] {
  const out: Unit[] = [];
  let i = 0;
  while (i < units.length) {
    if (!/\s/.test(units[i]!.c)) {
      out.push(units[i]!);
      i++;
      continue;
    }
    let j = i;
    let breaks = false;
    for (; j < units.length && /\s/.test(units[j]!.c); j++) if (units[j]!.c === "\n") breaks = true;
    if (breaks) out.push({ c: " ", match: units[i]!.match });
    else out.push(...units.slice(i, j));
    i = j;
  }
  return out;
}

// Marks at the start of a line: headings, quotes, list items (with a task box), and rules.
const LINE_MARKS = /^[ \t]{0,3}(?:#{1,6}[ \t]+|>[ \t]?|(?:[-*+]|\d{1,9}[.)])[ \t]+(?:\[[ xX]\][ \t]+)?)/dgm;
const RULES = /^[ \t]{0,3}(?:(?:\*[ \t]*){3,}|(?:-[ \t]*){3,}|(?:_[ \t]*){3,})$/dgm;
const CLOSING_HASHES = /[ \t]+#+[ \t]*$/dgm;
// Images keep their alternative text, links their text.
const LINKS = /!?\[([^\]\n]*)\]\([^)\s]*(?:[ \t]+"[^"\n]*")?\)/dg;
// Paired emphasis, strike-through and code keep what they enclose.
const PAIRS: [RegExp, number][] = [
  [/(\*\*|__)(?=\S)(.+?)(?<=\S)\1/dg, 2],
  [/~~(?=\S)(.+?)(?<=\S)~~/dg, 1],
  [/(?<![\w*])\*(?=[^\s*])([^*\n]+?)(?<=[^\s*])\*(?![\w*])/dg, 1],
  [/(?<![\w_])_(?=[^\s_])([^_\n]+?)(?<=[^\s_])_(?![\w_])/dg, 1],
  [/(`+)(?!`)(.+?)(?<!`)\1(?!`)/dg, 2],
];
// What an excerpt cut through leaves of a pair: doubled marks are no text of their own.
const STRAY = /\*\*|__|~~/dg;
const ESCAPED = /^\\[\\`*_{}[\]()#+\-.!~|>]/;
// An escaped mark stands apart from the passes as a private-use character until the end.
const SHELTER = 0xf700;

export function excerptAsText(parts: HighlightPart[]): HighlightPart[] {
  let units: Unit[] = [];
  for (const part of parts) {
    const text = part.text;
    for (let i = 0; i < text.length; i++) {
      if (ESCAPED.test(text.slice(i, i + 2))) units.push({ c: String.fromCharCode(SHELTER + text.charCodeAt(++i)), match: part.match });
      else units.push({ c: text[i]!, match: part.match });
    }
  }
  units = strip(units, RULES);
  units = strip(units, LINE_MARKS);
  units = strip(units, CLOSING_HASHES);
  units = strip(units, LINKS, [1]);
  for (const [pair, inner] of PAIRS) units = strip(units, pair, [inner]);
  units = strip(units, STRAY);
  units = foldLines(units);

  const out: HighlightPart[] = [];
  for (const unit of units) {
    const code = unit.c.charCodeAt(0);
    if (code >= SHELTER && code < SHELTER + 128) unit.c = String.fromCharCode(code - SHELTER);
    const last = out.at(-1);
    if (last && last.match === unit.match) last.text += unit.c;
    else out.push({ text: unit.c, match: unit.match });
  }
  return out;
}
