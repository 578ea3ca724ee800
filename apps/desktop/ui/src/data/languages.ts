// Spoken languages as the user types them into Settings: codes of the list the transcription plugin
// documents ("en", with a region or script as in "pt-BR" or "zh-Hant"), or names of those languages
// ("English", "german") that stand for their code. Anything else is refused before it is saved, so a
// recording never starts with a language its provider cannot be asked for.

export interface SpokenLanguages {
  /** The codes to save, in the order typed, each once. */
  codes: string[];
  /** What was typed that is neither a code of the list nor the name of one. */
  refused: string[];
}

// Subtags after the language: a script ("Hant"), a region ("BR", "419") or a variant ("1996").
const SUBTAG = /^(?:[a-z]{4}|[a-z]{2}|\d{3}|[a-z\d]{5,8}|\d[a-z\d]{3})$/i;
// Scripts and regions are those the browser has a name for ("XX" has none); "Zzzz" and "ZZ" are
// the registry's placeholders for unknown ones.
const SCRIPT_NAMES = new Intl.DisplayNames(["en"], { type: "script", fallback: "none" });
const REGION_NAMES = new Intl.DisplayNames(["en"], { type: "region", fallback: "none" });

function knownSubtag(part: string): boolean {
  if (!SUBTAG.test(part)) return false;
  try {
    if (/^[a-z]{4}$/i.test(part)) return part.toLowerCase() !== "zzzz" && SCRIPT_NAMES.of(part[0]!.toUpperCase() + part.slice(1).toLowerCase()) !== undefined;
    if (/^(?:[a-z]{2}|\d{3})$/i.test(part)) return part.toLowerCase() !== "zz" && REGION_NAMES.of(part.toUpperCase()) !== undefined;
  } catch {
    return false;
  }
  return true;
}

/** Each documented code's name in `locales` (lower case) to the code; a name two codes share stays with the first. */
export function languageNames(codes: readonly string[], locales: readonly string[] = ["en"]): Map<string, string> {
  const names = new Map<string, string>();
  for (const locale of locales) {
    let display: Intl.DisplayNames;
    try {
      display = new Intl.DisplayNames([locale], { type: "language", fallback: "none" });
    } catch {
      continue;
    }
    for (const code of codes) {
      const name = display.of(code)?.toLocaleLowerCase(locale);
      if (name && !names.has(name)) names.set(name, code);
    }
  }
  return names;
}

/** A tag whose language is one of `codes` and whose script and region are known, in its usual letter case; null when it is none. */
export function documentedTag(typed: string, codes: ReadonlySet<string>): string | null {
  const [language = "", ...rest] = typed.split(/[-_]/);
  const code = language.toLowerCase();
  if (!codes.has(code) || !rest.every(knownSubtag)) return null;
  const tail = rest.map((part) => (/^[a-z]{4}$/i.test(part) ? part[0]!.toUpperCase() + part.slice(1).toLowerCase() : /^[a-z]{2}$/i.test(part) ? part.toUpperCase() : part.toLowerCase()));
  return [code, ...tail].join("-");
}

/**
 * Reads the field: entries separated by commas (or semicolons); an entry that is neither a code nor a
 * name is read as codes separated by spaces ("en de"). Names match whole and in any letter case.
 */
export function readSpokenLanguages(text: string, codes: readonly string[], names: ReadonlyMap<string, string>): SpokenLanguages {
  const known = new Set(codes);
  const out: SpokenLanguages = { codes: [], refused: [] };
  const take = (entry: string): boolean => {
    const code = documentedTag(entry, known) ?? names.get(entry.toLocaleLowerCase()) ?? null;
    if (code !== null && !out.codes.includes(code)) out.codes.push(code);
    return code !== null;
  };
  for (const entry of text.split(/[,;]/).map((part) => part.trim().replace(/\s+/g, " "))) {
    if (entry === "" || take(entry)) continue;
    for (const word of entry.split(" ")) if (!take(word)) out.refused.push(word);
  }
  return out;
}

/** The sentence under the field for what it refused. */
export function refusedLanguagesText(refused: readonly string[]): string {
  const listed = refused.map((entry) => `"${entry}"`).join(", ");
  const subject = refused.length === 1 ? `${listed} is not a language code` : `${listed} are not language codes`;
  return `${subject}. Type codes such as en or de, or language names such as English, separated by commas.`;
}
