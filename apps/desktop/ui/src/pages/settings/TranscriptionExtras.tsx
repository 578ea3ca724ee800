// Settings > Transcription: the vocabulary sent to the provider, whether the chosen provider
// transcribes the spoken languages live (and which providers do), and language code suggestions.

import { useEffect, useState } from "react";
import { transcriptionCommands } from "../../bindings";
import { STT_PROVIDERS, sttProvider } from "../../data/providers";
import { dictionaryTerms, saveSection, type SettingsDocument } from "../../data/settings";
import { errorText, Field, type Notice, type Run } from "./controls";

/** Terms as typed: one per line or separated by commas, trimmed, without repeats. */
export function parseTerms(text: string): string[] {
  return [...new Set(text.split(/[\n,]+/).map((term) => term.trim()).filter((term) => term !== ""))];
}

export function Vocabulary({ document, noticeFor, run }: { document: SettingsDocument; noticeFor: (field: string) => Notice; run: Run }) {
  const [draft, setDraft] = useState(() => dictionaryTerms(document).join("\n"));
  const save = () => {
    const terms = parseTerms(draft);
    setDraft(terms.join("\n"));
    if (JSON.stringify(terms) === JSON.stringify(dictionaryTerms(document))) return;
    run("vocabulary", saveSection("personalization", { dictionary_terms: JSON.stringify(terms) }), "Saved. New recordings use these terms.", "Could not save the vocabulary");
  };
  return (
    <Field label="Vocabulary" hint="Names and words the provider should expect, one per line or separated by commas." notice={noticeFor("vocabulary")}>
      {(id) => <textarea id={id} rows={4} value={draft} spellCheck={false} onChange={(event) => setDraft(event.target.value)} onBlur={save} />}
    </Field>
  );
}

/**
 * The notice under the languages when the provider cannot transcribe them live; null when it can. Of
 * the providers the back end suggests, only those the Provider menu offers are named.
 */
export function languageSupportText(provider: string, model: string | null, languages: string[], suggestions: string[]): string {
  const name = sttProvider(provider)?.name ?? provider;
  const withModel = model ? ` with the model ${model}` : "";
  const listed = languages.join(", ");
  const others = STT_PROVIDERS.filter(({ id }) => id !== provider && suggestions.includes(id)).map((offered) => offered.name);
  const advice = others.length > 0 ? ` Providers that do: ${others.join(", ")}.` : " No other provider in the Provider menu transcribes all of them live.";
  return `${name}${withModel} does not transcribe ${listed} live.${advice}`;
}

type Support = { status: "unknown" } | { status: "supported" } | { status: "unsupported"; text: string } | { status: "error"; text: string };

export function LanguageSupport({ provider, model, languages }: { provider: string | null; model: string | null; languages: string[] }) {
  const [support, setSupport] = useState<Support>({ status: "unknown" });
  const key = JSON.stringify([provider, model, languages]);
  useEffect(() => {
    if (!provider || languages.length === 0) {
      setSupport({ status: "unknown" });
      return;
    }
    let active = true;
    transcriptionCommands
      .isSupportedLanguagesLive(provider, model, languages)
      .then(async (supported) => {
        if (supported) return { status: "supported" } as Support;
        const suggestions = await transcriptionCommands.suggestProvidersForLanguagesLive(languages).catch(() => []);
        return { status: "unsupported", text: languageSupportText(provider, model, languages, suggestions) } as Support;
      })
      .then(
        (result) => active && setSupport(result),
        (error: unknown) => active && setSupport({ status: "error", text: languageErrorText(errorText(error)) }),
      );
    return () => {
      active = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  if (support.status === "unsupported")
    return (
      <p className="notice-box" role="note">
        {support.text}
      </p>
    );
  if (support.status === "error")
    return (
      <p className="error-text" role="alert">
        {support.text}
      </p>
    );
  return null;
}

/** The back end's "unknown_language: Invalid language code: xx" as a sentence. */
export function languageErrorText(error: string): string {
  const code = /Invalid language code: (.*)$/.exec(error)?.[1];
  return code !== undefined ? `"${code}" is not a language code. Use two-letter codes such as en or de.` : `Could not check the languages: ${error}.`;
}

export interface LanguageSuggestion {
  /** What the chip shows: the code, or a language's name with its code. */
  label: string;
  code: string;
}

/**
 * What the entry being typed (after the last comma) may become: documented codes that start like its
 * last word, then languages whose name (`names`, lower case to code) starts like the entry; codes
 * already listed are left out.
 */
export function languageSuggestions(typed: string, codes: readonly string[], names: ReadonlyMap<string, string> = new Map(), limit = 8): LanguageSuggestion[] {
  const entries = typed.split(/[,;]/);
  const entry = (entries[entries.length - 1] ?? "").trim().replace(/\s+/g, " ").toLocaleLowerCase();
  const words = entry.split(" ");
  const last = words[words.length - 1] ?? "";
  const chosen = new Set([...entries.slice(0, -1), ...words.slice(0, -1)].map((part) => part.trim().toLowerCase()).filter((part) => part !== ""));
  for (const part of [...chosen]) {
    const named = names.get(part);
    if (named) chosen.add(named);
  }
  if (last === "") return [];
  const out: LanguageSuggestion[] = [];
  const offered = new Set<string>();
  const offer = (label: string, code: string) => {
    if (out.length >= limit || chosen.has(code.toLowerCase()) || offered.has(label)) return;
    offered.add(label);
    out.push({ label, code });
  };
  for (const code of codes) if (code.startsWith(last) && code !== last) offer(code, code);
  if (entry.length >= 2 && !codes.includes(entry))
    for (const [name, code] of names) if (name.startsWith(entry) && name !== entry) offer(`${name[0]!.toLocaleUpperCase()}${name.slice(1)} (${code})`, code);
  return out;
}

export type DocumentedCodes = { status: "loading" } | { status: "ready"; codes: string[] } | { status: "error"; text: string };

let documentedCodes: Promise<string[]> | null = null;

/**
 * The language codes the transcription plugin documents for live transcription, and a way to ask again
 * after a failed load (which is also tried again at the next use).
 */
export function useDocumentedLanguageCodes(): [DocumentedCodes, () => void] {
  const [codes, setCodes] = useState<DocumentedCodes>({ status: "loading" });
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let active = true;
    documentedCodes ??= transcriptionCommands.listDocumentedLanguageCodesLive();
    documentedCodes.then(
      (list) => active && setCodes({ status: "ready", codes: list }),
      (error: unknown) => {
        documentedCodes = null;
        if (active) setCodes({ status: "error", text: errorText(error) });
      },
    );
    return () => {
      active = false;
    };
  }, [attempt]);
  return [codes, () => setAttempt((n) => n + 1)];
}

/** The field's text once `suggestion` is picked: a code replaces the word being typed, a name the whole entry. */
export function withSuggestion(typed: string, { label, code }: LanguageSuggestion): string {
  const text = typed.trimEnd();
  if (label === code) return `${text.replace(/\S*$/, "")}${code}, `;
  const start = Math.max(text.lastIndexOf(","), text.lastIndexOf(";")) + 1;
  return `${text.slice(0, start)}${start > 0 ? " " : ""}${code}, `;
}

/** Buttons that complete the entry being typed in the languages field with a code. */
export function LanguageCodeSuggestions({ typed, codes, names, onPick }: { typed: string; codes: string[]; names: ReadonlyMap<string, string>; onPick: (value: string) => void }) {
  const suggestions = languageSuggestions(typed, codes, names);
  if (suggestions.length === 0) return null;
  return (
    <div className="suggestions" role="group" aria-label="Language codes">
      {suggestions.map((suggestion) => (
        <button key={suggestion.label} type="button" className="button subtle chip" onClick={() => onPick(withSuggestion(typed, suggestion))}>
          {suggestion.label}
        </button>
      ))}
    </div>
  );
}
