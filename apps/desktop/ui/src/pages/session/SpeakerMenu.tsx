// The menu of a transcript speaker's label: the session's participants, other people, a new person,
// and clearing the speaker's name.

import { useEffect, useRef, useState } from "react";
import { createPerson, personLabel } from "../../data/people";
import type { ParticipantRow } from "../../data/participants";
import { NewPersonForm, PersonSearch } from "./PersonPicker";

export function SpeakerMenu({
  label,
  named,
  participants,
  onChoose,
  onClose,
}: {
  label: string;
  /** The person the speaker is named as now, if any. */
  named: string | null;
  participants: readonly ParticipantRow[];
  /** A person's id, or null to clear the speaker's name. */
  onChoose: (humanId: string | null) => Promise<void>;
  onClose: () => void;
}) {
  const [creating, setCreating] = useState(false);
  const [searched, setSearched] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const people = participants.filter((row) => row.human_id !== "" && row.person_live);
  const present = new Set(people.map((row) => row.human_id));
  useEffect(() => {
    box.current?.querySelector<HTMLElement>("button, input")?.focus();
  }, []);
  return (
    <div
      ref={box}
      className="speaker-menu"
      role="dialog"
      aria-label={`Who is ${label}?`}
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.stopPropagation();
          onClose();
        }
      }}
    >
      <p className="speaker-menu-title">Who is {label}?</p>
      {people.length > 0 && (
        <ul className="speaker-menu-list" aria-label="Participants">
          {people.map((row) => (
            <li key={row.id}>
              <button type="button" className="person-choice" aria-current={row.human_id === named ? "true" : undefined} onClick={() => void onChoose(row.human_id)}>
                {personLabel({ name: row.display_name, email: row.email })}
              </button>
            </li>
          ))}
        </ul>
      )}
      {creating ? (
        <NewPersonForm
          searched={searched}
          onCancel={() => setCreating(false)}
          onCreate={async (person) => {
            const id = await createPerson(person);
            await onChoose(id);
          }}
        />
      ) : (
        <>
          <PersonSearch label="Someone else" exclude={present} text={searched} onText={setSearched} onPick={(person) => void onChoose(person.id)} />
          <div className="speaker-menu-actions">
            <button type="button" className="button subtle" onClick={() => setCreating(true)}>
              New person…
            </button>
            {named !== null && (
              <button type="button" className="button subtle" onClick={() => void onChoose(null)}>
                Clear
              </button>
            )}
            <button type="button" className="button subtle" onClick={onClose}>
              Close
            </button>
          </div>
        </>
      )}
    </div>
  );
}
