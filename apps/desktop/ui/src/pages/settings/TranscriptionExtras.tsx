// Settings > Transcription: the vocabulary sent to the provider, whether the chosen provider
// transcribes the spoken languages live (and which providers do), and language code suggestions.

import { useEffect, useState } from "react";
import { transcriptionCommands } from "../../bindings";
import { sttProvider } from "../../data/providers";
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

// Names of the providers the language check may suggest that Settings does not offer (yet).
const OTHER_PROVIDER_NAMES: Record<string, string> = {
  argmax: "Argmax",
  fireworks: "Fireworks AI",
  dashscope: "DashScope",
  mistral: "Mistral",
  meta: "Meta",
  xai: "xAI",
  nari: "Nari",
  smallestai: "Smallest AI",
  wisprflow: "Wispr Flow",
  google_generative_ai: "Google Gemini",
};

const providerName = (id: string) => sttProvider(id)?.name ?? OTHER_PROVIDER_NAMES[id] ?? id;

/** The notice under the languages when the provider cannot transcribe them live; null when it can. */
export function languageSupportText(provider: string, model: string | null, languages: string[], suggestions: string[]): string {
  const name = providerName(provider);
  const withModel = model ? ` with the model ${model}` : "";
  const listed = languages.join(", ");
  const others = suggestions.filter((id) => id !== provider).map(providerName);
  const advice = others.length > 0 ? ` Providers that do: ${others.join(", ")}.` : " No provider Brevanto knows transcribes all of them live.";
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

/** Documented codes that start like the last code being typed, the ones already listed left out. */
export function languageSuggestions(typed: string, codes: string[], limit = 8): string[] {
  const parts = typed.split(/[\s,]+/);
  const last = (parts[parts.length - 1] ?? "").toLowerCase();
  const chosen = new Set(parts.slice(0, -1).map((part) => part.toLowerCase()));
  if (last === "") return [];
  return codes.filter((code) => code.startsWith(last) && code !== last && !chosen.has(code)).slice(0, limit);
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

/** Buttons that complete the code being typed in the languages field. */
export function LanguageCodeSuggestions({ typed, codes, onPick }: { typed: string; codes: string[]; onPick: (value: string) => void }) {
  const suggestions = languageSuggestions(typed, codes);
  if (suggestions.length === 0) return null;
  const head = typed.replace(/[^\s,]*$/, "");
  return (
    <div className="suggestions" role="group" aria-label="Language codes">
      {suggestions.map((code) => (
        <button key={code} type="button" className="button subtle chip" onClick={() => onPick(`${head}${code}, `)}>
          {code}
        </button>
      ))}
    </div>
  );
}
