// Settings > Transcription > Spoken languages: each entry checked as it is typed against the codes the
// transcription plugin documents (a language's name stands for its code), and saved only when every
// entry is one; what is refused is named under the field and nothing is saved.

import { useMemo, useState } from "react";
import { languageNames, readSpokenLanguages, refusedLanguagesText } from "../../data/languages";
import { saveSection, spokenLanguages, type SettingsDocument } from "../../data/settings";
import { Field, type Notice, type Run } from "./controls";
import { LanguageCodeSuggestions, useDocumentedLanguageCodes } from "./TranscriptionExtras";

/** The entries typed so far, the one being typed (after the last comma) left out while the field has the focus. */
export function finishedEntries(text: string): string {
  const cut = Math.max(text.lastIndexOf(","), text.lastIndexOf(";"));
  return cut < 0 ? "" : text.slice(0, cut);
}

export function SpokenLanguagesField({ document, hint, noticeFor, run }: { document: SettingsDocument; hint: string; noticeFor: (field: string) => Notice; run: Run }) {
  const [text, setText] = useState(() => spokenLanguages(document).join(", "));
  const [editing, setEditing] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const [documented, reloadCodes] = useDocumentedLanguageCodes();
  const codes = documented.status === "ready" ? documented.codes : [];
  const names = useMemo(() => languageNames(codes, [...new Set(["en", ...navigator.languages])]), [codes]);

  // While typing, the finished entries are checked; once the field is left, all of them.
  const checked = documented.status === "ready" ? readSpokenLanguages(editing ? finishedEntries(text) : text, codes, names) : null;
  const live = checked && checked.refused.length > 0 ? refusedLanguagesText(checked.refused) : null;

  const save = () => {
    setEditing(false);
    if (documented.status !== "ready") {
      const why = documented.status === "error" ? `Could not check the languages: ${documented.text}.` : "The language list is still loading.";
      setRefusal(`${why} Nothing was saved; leave the field again to save.`);
      if (documented.status === "error") reloadCodes();
      return;
    }
    const read = readSpokenLanguages(text, codes, names);
    if (read.refused.length > 0) {
      setRefusal(`${refusedLanguagesText(read.refused)} Nothing was saved.`);
      return;
    }
    setRefusal(null);
    setText(read.codes.join(", "));
    void run("languages", saveSection("language", { spoken_languages: JSON.stringify(read.codes) }), "Saved.", "Could not save the languages");
  };

  const problem = refusal ?? live;
  return (
    <Field label="Spoken languages" hint={hint} notice={problem ? { kind: "error", text: problem } : noticeFor("languages")}>
      {(id) => (
        <>
          <input
            id={id}
            type="text"
            value={text}
            spellCheck={false}
            aria-invalid={problem !== null}
            onChange={(event) => {
              setEditing(true);
              setRefusal(null);
              setText(event.target.value);
            }}
            onBlur={(event) => {
              // Picking a suggested code keeps the field open; leaving it saves.
              if (!(event.relatedTarget instanceof Element && event.relatedTarget.closest(".suggestions"))) save();
            }}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                save();
              }
            }}
          />
          <LanguageCodeSuggestions
            typed={text}
            codes={codes}
            names={names}
            onPick={(value) => {
              setText(value);
              window.document.getElementById(id)?.focus();
            }}
          />
        </>
      )}
    </Field>
  );
}
