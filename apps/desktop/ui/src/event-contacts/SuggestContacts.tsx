// "Suggest contacts" for a calendar event with a session: the model's picks among the attendees, each
// ticked to be added; "Add contacts" makes the ticked people and that session's participants. Shown on
// the session's page and beside the event on the calendar page.

import { useEffect, useId, useRef, useState } from "react";
import { templateCommands } from "../bindings";
import { failedStepText, userErrorText } from "../command-errors";
import { bridgeDb, useLiveQuery } from "../data/db";
import { useSettings } from "../data/settings";
import { bridgeCompletionDeps } from "../llm/complete";
import { CancelledError } from "../llm/errors";
import { offersContactSuggestions, type Suggestion } from "./contacts";
import { addContacts, suggestContacts } from "./run";

type State =
  | { step: "idle"; done: string | null }
  | { step: "asking"; controller: AbortController }
  | { step: "review"; suggestions: Suggestion[]; dropped: number; unticked: Set<number>; busy: boolean; error: string | null }
  | { step: "error"; text: string };

const plural = (count: number, one: string, many: string) => `${count} ${count === 1 ? one : many}`;

export function SuggestContacts({ eventId, sessionId }: { eventId: string; sessionId: string }) {
  const [settings] = useSettings();
  const headingId = useId();
  const [state, setState] = useState<State>({ step: "idle", done: null });
  const stateRef = useRef(state);
  stateRef.current = state;
  useEffect(() => () => (stateRef.current.step === "asking" ? stateRef.current.controller.abort() : undefined), []);

  const ask = async () => {
    if (settings.status !== "ready") return;
    const controller = new AbortController();
    setState({ step: "asking", controller });
    try {
      const found = await suggestContacts(eventId, settings.document, { db: bridgeDb, render: templateCommands.render, llm: bridgeCompletionDeps }, controller.signal);
      setState({ step: "review", suggestions: found.suggestions, dropped: found.dropped, unticked: new Set(), busy: false, error: null });
    } catch (error) {
      if (controller.signal.aborted || error instanceof CancelledError) setState({ step: "idle", done: null });
      else setState({ step: "error", text: userErrorText(error).replace(/[.\s]+$/, "") });
    }
  };

  if (state.step === "asking")
    return (
      <div className="event-contacts" role="status">
        <span className="muted">Asking the model who to add…</span>
        <button type="button" className="button subtle" onClick={() => state.controller.abort()}>
          Cancel
        </button>
      </div>
    );

  if (state.step === "review") {
    const chosen = state.suggestions.filter((_, index) => !state.unticked.has(index));
    const add = async () => {
      setState({ ...state, busy: true, error: null });
      try {
        await addContacts(sessionId, chosen, bridgeDb);
        setState({ step: "idle", done: `${plural(chosen.length, "contact", "contacts")} added.` });
      } catch (error) {
        setState({ ...state, busy: false, error: failedStepText("The contacts were not added", error) });
      }
    };
    return (
      <section className="event-contacts review" aria-labelledby={headingId}>
        <h3 id={headingId}>Suggested contacts</h3>
        {state.suggestions.length === 0 ? (
          <p className="muted">The model suggests nobody to add.</p>
        ) : (
          <ul className="contact-suggestions">
            {state.suggestions.map((suggestion, index) => (
              <li key={`${suggestion.email ?? ""}:${suggestion.name}`}>
                <label>
                  <input
                    type="checkbox"
                    checked={!state.unticked.has(index)}
                    onChange={(event) => {
                      const unticked = new Set(state.unticked);
                      if (event.target.checked) unticked.delete(index);
                      else unticked.add(index);
                      setState({ ...state, unticked });
                    }}
                  />
                  <span>{suggestion.name}</span>
                  <span className="muted">{suggestion.email ?? "no e-mail address"}</span>
                </label>
              </li>
            ))}
          </ul>
        )}
        {state.dropped > 0 && <p className="muted">{plural(state.dropped, "suggestion", "suggestions")} of the answer left out: not one of the attendees, or not of the form asked for.</p>}
        {state.error && (
          <p className="error-text" role="alert">
            {state.error}
          </p>
        )}
        <div className="form-actions">
          {state.suggestions.length > 0 && (
            <button type="button" className="button primary" disabled={state.busy || chosen.length === 0} onClick={() => void add()}>
              Add contacts
            </button>
          )}
          <button type="button" className="button subtle" disabled={state.busy} onClick={() => setState({ step: "idle", done: null })}>
            {state.suggestions.length > 0 ? "Cancel" : "Close"}
          </button>
        </div>
      </section>
    );
  }

  return (
    <div className="event-contacts">
      <button type="button" className="button subtle" disabled={settings.status !== "ready"} onClick={() => void ask()}>
        Suggest contacts
      </button>
      {state.step === "idle" && state.done && (
        <span className="muted" role="status">
          {state.done}
        </span>
      )}
      {state.step === "error" && (
        <p className="error-text" role="alert">
          No contacts could be suggested: {state.text}.
        </p>
      )}
    </div>
  );
}

/** The session's calendar event, when it has one with attendees. */
export function SessionEventContacts({ sessionId }: { sessionId: string }) {
  const found = useLiveQuery<{ id: string; participants_json: string | null }>(
    "SELECT e.id, e.participants_json FROM sessions s JOIN events e ON e.id = s.event_id AND e.deleted_at IS NULL WHERE s.id = ? AND s.event_id != ''",
    [sessionId],
  );
  const event = found.status === "ready" ? found.rows[0] : undefined;
  return event && offersContactSuggestions(event.participants_json) ? <SuggestContacts eventId={event.id} sessionId={sessionId} /> : null;
}
