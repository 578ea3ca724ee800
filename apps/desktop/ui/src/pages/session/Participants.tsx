// The session's participants: each links to the person's page and can be removed; a person is added
// by finding them or by making a new one.

import { useRef, useState } from "react";
import { useLiveQuery } from "../../data/db";
import { addNewParticipant, addParticipant, removeParticipant, SESSION_PARTICIPANTS_SQL, type ParticipantRow } from "../../data/participants";
import { personLabel } from "../../data/people";
import { failedStepText, userErrorText } from "../../command-errors";
import { Link } from "../../components/Link";
import { personPath } from "../../routes";
import { NewPersonForm, PersonSearch } from "./PersonPicker";

/** The button that opens the person search, one person at a time. */
export const ADD_PARTICIPANT = "Add a participant";

const describe = userErrorText;

export function Participants({ sessionId }: { sessionId: string }) {
  const participants = useLiveQuery<ParticipantRow>(SESSION_PARTICIPANTS_SQL, [sessionId]);
  const [adding, setAdding] = useState<"closed" | "search" | "new">("closed");
  const [error, setError] = useState<string | null>(null);
  const [searched, setSearched] = useState("");
  const opener = useRef<HTMLButtonElement>(null);
  // Closing the form gives the focus back to the button that opened it.
  const close = () => {
    setAdding("closed");
    setSearched("");
    opener.current?.focus();
  };
  const rows = participants.status === "ready" ? participants.rows : [];
  const present = new Set(rows.map((row) => row.human_id).filter((id) => id !== ""));
  const remove = (row: ParticipantRow) =>
    removeParticipant(row.id).then(
      () => setError(null),
      (reason: unknown) => setError(failedStepText(`${personLabel({ name: row.display_name, email: row.email })} was not removed`, reason, undefined, describe)),
    );
  return (
    <section className="participants" aria-labelledby="participants-heading">
      <h2 id="participants-heading" className="visually-hidden">
        Participants
      </h2>
      {participants.status === "loading" && <p className="muted" role="status">Loading the participants…</p>}
      {participants.status === "error" && (
        <p className="error-text" role="alert">
          Could not load the participants: {participants.message}
        </p>
      )}
      <ul className="participant-list" aria-label="Participants">
        {rows.map((row) => {
          const label = personLabel({ name: row.display_name, email: row.email });
          const detail = [row.job_title, row.organization_name].filter((part) => part !== "").join(", ");
          return (
            <li key={row.id} className="participant">
              {row.human_id !== "" && row.person_live ? (
                <Link href={personPath(row.human_id)} className="participant-name">
                  {label}
                </Link>
              ) : (
                <span className="participant-name">{label}</span>
              )}
              {detail && <span className="muted participant-detail">{detail}</span>}
              <button type="button" className="tag-remove" aria-label={`Remove ${label} from the participants`} onClick={() => void remove(row)}>
                ×
              </button>
            </li>
          );
        })}
        <li>
          <button
            ref={opener}
            type="button"
            className="button subtle chip"
            aria-expanded={adding !== "closed"}
            onClick={() => setAdding((state) => (state === "closed" ? "search" : "closed"))}
          >
            {ADD_PARTICIPANT}
          </button>
        </li>
      </ul>
      {adding === "search" && (
        <div className="participant-add" onKeyDown={(event) => event.key === "Escape" && close()}>
          <PersonSearch
            label="Find a person to add"
            exclude={present}
            text={searched}
            onText={setSearched}
            autoFocus
            onPick={(person) =>
              void addParticipant(sessionId, person.id).then(
                () => {
                  setError(null);
                  close();
                },
                (reason: unknown) => setError(failedStepText(`${personLabel(person)} was not added`, reason, undefined, describe)),
              )
            }
          />
          <button type="button" className="button subtle" onClick={() => setAdding("new")}>
            New person…
          </button>
        </div>
      )}
      {adding === "new" && (
        <div className="participant-add">
          <NewPersonForm
            searched={searched}
            onCancel={() => setAdding("search")}
            onCreate={async (person) => {
              await addNewParticipant(sessionId, person);
              setError(null);
              close();
            }}
          />
        </div>
      )}
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
