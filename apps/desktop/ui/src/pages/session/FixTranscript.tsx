// "Fix transcript…": the language model's corrections of misheard words, each shown before and after
// with a box to untick, applied only when the user presses "Apply". Hidden while the session records.

import { useEffect, useRef, useState } from "react";
import { templateCommands } from "../../bindings";
import { useCapture } from "../../capture/controller";
import { userErrorText } from "../../command-errors";
import { bridgeDb } from "../../data/db";
import { useSettings } from "../../data/settings";
import { bridgeCompletionDeps } from "../../llm/complete";
import { CancelledError } from "../../llm/errors";
import type { WordChange } from "../../transcript-fix/patch";
import { applyCorrections, askCorrections, type TranscriptCorrections } from "../../transcript-fix/run";

type State =
  | { step: "idle"; done: string | null }
  | { step: "asking"; controller: AbortController }
  | { step: "review"; found: TranscriptCorrections[]; unticked: Set<string>; error: string | null; busy: boolean }
  | { step: "error"; text: string };

const changeKey = (transcriptId: string, change: WordChange) => `${transcriptId}:${change.index}`;

function droppedNote(dropped: number): string | null {
  if (dropped === 0) return null;
  return `${dropped} ${dropped === 1 ? "change" : "changes"} of the answer left out: only corrections of a word's text are kept.`;
}

export function FixTranscript({ sessionId, hasWords }: { sessionId: string; hasWords: boolean }) {
  const capture = useCapture();
  const [settings] = useSettings();
  const [state, setState] = useState<State>({ step: "idle", done: null });
  const stateRef = useRef(state);
  stateRef.current = state;
  useEffect(() => () => (stateRef.current.step === "asking" ? stateRef.current.controller.abort() : undefined), []);
  const recording = capture.phase !== "idle" && capture.sessionId === sessionId;
  if (!hasWords || recording) return null;

  const ask = async () => {
    if (settings.status !== "ready") return;
    const controller = new AbortController();
    setState({ step: "asking", controller });
    try {
      const found = await askCorrections(sessionId, settings.document, { db: bridgeDb, render: templateCommands.render, llm: bridgeCompletionDeps }, controller.signal);
      setState({ step: "review", found, unticked: new Set(), error: null, busy: false });
    } catch (error) {
      if (controller.signal.aborted || error instanceof CancelledError) setState({ step: "idle", done: null });
      else setState({ step: "error", text: userErrorText(error) });
    }
  };

  if (state.step === "asking")
    return (
      <div className="transcript-fix" role="status">
        <span className="muted">Asking the model for corrections…</span>
        <button type="button" className="button subtle" onClick={() => state.controller.abort()}>
          Cancel
        </button>
      </div>
    );

  if (state.step === "review") {
    const changes = state.found.flatMap((corrections) => corrections.changes.map((change) => ({ corrections, change, key: changeKey(corrections.transcriptId, change) })));
    const dropped = droppedNote(state.found.reduce((sum, corrections) => sum + corrections.dropped, 0));
    const chosen = changes.filter((item) => !state.unticked.has(item.key));
    const apply = async () => {
      setState({ ...state, busy: true, error: null });
      try {
        for (const corrections of state.found)
          await applyCorrections(
            corrections,
            corrections.changes.filter((change) => !state.unticked.has(changeKey(corrections.transcriptId, change))),
            bridgeDb,
          );
        setState({ step: "idle", done: `${chosen.length} ${chosen.length === 1 ? "correction" : "corrections"} applied.` });
      } catch (error) {
        setState({ ...state, busy: false, error: userErrorText(error) });
      }
    };
    return (
      <section className="transcript-fix review" aria-labelledby="transcript-fix-heading">
        <h3 id="transcript-fix-heading">Suggested corrections</h3>
        {changes.length === 0 ? (
          <p className="muted">The model suggests no corrections.</p>
        ) : (
          <ul className="word-changes">
            {changes.map(({ change, key }) => (
              <li key={key}>
                <label>
                  <input
                    type="checkbox"
                    checked={!state.unticked.has(key)}
                    onChange={(event) => {
                      const unticked = new Set(state.unticked);
                      if (event.target.checked) unticked.delete(key);
                      else unticked.add(key);
                      setState({ ...state, unticked });
                    }}
                  />
                  <del>{change.before}</del>
                  <span aria-hidden="true"> → </span>
                  <ins>{change.after}</ins>
                </label>
              </li>
            ))}
          </ul>
        )}
        {dropped && <p className="muted">{dropped}</p>}
        {state.error && (
          <p className="error-text" role="alert">
            {state.error}
          </p>
        )}
        <div className="form-actions">
          {changes.length > 0 && (
            <button type="button" className="button primary" disabled={state.busy || chosen.length === 0} onClick={() => void apply()}>
              Apply
            </button>
          )}
          <button type="button" className="button subtle" disabled={state.busy} onClick={() => setState({ step: "idle", done: null })}>
            {changes.length > 0 ? "Discard" : "Close"}
          </button>
        </div>
      </section>
    );
  }

  return (
    <div className="transcript-fix">
      <button type="button" className="button subtle" disabled={settings.status !== "ready"} onClick={() => void ask()}>
        Fix transcript…
      </button>
      {state.step === "idle" && state.done && (
        <span className="muted" role="status">
          {state.done}
        </span>
      )}
      {state.step === "error" && (
        <p className="error-text" role="alert">
          The corrections could not be asked for: {state.text.replace(/[.\s]+$/, "")}.
        </p>
      )}
    </div>
  );
}
