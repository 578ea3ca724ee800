// Choosing a person: a field that finds people by name or e-mail as the user types, and the form that
// makes a new one (name; e-mail, job title and organisation, chosen or made by name, optional).

import { useEffect, useId, useRef, useState } from "react";
import { useLiveQuery } from "../../data/db";
import { emailProblem, findPeople, newPersonFromSearch, ORGANIZATIONS_SQL, personLabel, type NewPerson, type OrganizationRow, type PersonRow } from "../../data/people";
import { failedStepText } from "../../command-errors";

export const PERSON_SEARCH_DELAY_MS = 150;

/** Said when the search shows nobody: "else" only when the people it found are all left out already. */
export function nobodyFoundText(text: string, foundLeftOut: number): string {
  return `Nobody ${foundLeftOut > 0 ? "else " : ""}matches “${text.trim()}”. Make a new person instead.`;
}

type Found = { status: "idle" } | { status: "ready"; people: PersonRow[] } | { status: "error"; message: string };

/**
 * People whose name or e-mail holds the typed text, but those in `exclude`; a newer search supersedes
 * older answers. The typed text is the caller's (`text`, `onText`), so that a new person can start from it.
 */
export function PersonSearch({
  label,
  exclude,
  onPick,
  text,
  onText,
  autoFocus = false,
}: {
  label: string;
  exclude: ReadonlySet<string>;
  onPick: (person: PersonRow) => void;
  text: string;
  onText: (text: string) => void;
  autoFocus?: boolean;
}) {
  const [found, setFound] = useState<Found>({ status: "idle" });
  const latest = useRef(0);
  const inputId = useId();
  useEffect(() => {
    const request = ++latest.current;
    if (text.trim() === "") {
      setFound({ status: "idle" });
      return;
    }
    const timer = setTimeout(() => {
      findPeople(text).then(
        (people) => request === latest.current && setFound({ status: "ready", people }),
        (error: unknown) => request === latest.current && setFound({ status: "error", message: String(error) }),
      );
    }, PERSON_SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text]);
  const people = found.status === "ready" ? found.people.filter((person) => !exclude.has(person.id)) : [];
  return (
    <div className="person-search">
      <label htmlFor={inputId}>{label}</label>
      <input id={inputId} type="search" placeholder="Name or e-mail" autoComplete="off" autoFocus={autoFocus} value={text} onChange={(event) => onText(event.target.value)} />
      {found.status === "error" && (
        <p className="error-text" role="alert">
          Could not search people: {found.message}
        </p>
      )}
      {found.status === "ready" && people.length === 0 && <p className="muted person-none">{nobodyFoundText(text, found.people.length)}</p>}
      {people.length > 0 && (
        <ul className="person-results" aria-label="People found">
          {people.map((person) => (
            <li key={person.id}>
              <button type="button" className="person-choice" onClick={() => onPick(person)}>
                <span>{personLabel(person)}</span>
                {person.email && person.name && <span className="muted"> {person.email}</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/**
 * The fields of a new person, starting from what was typed in the search (`searched`); `onCreate` makes
 * them (and whatever follows), its error shows here.
 */
export function NewPersonForm({ searched = "", onCreate, onCancel }: { searched?: string; onCreate: (person: NewPerson) => Promise<void>; onCancel: () => void }) {
  const [name, setName] = useState(() => newPersonFromSearch(searched).name);
  const [email, setEmail] = useState(() => newPersonFromSearch(searched).email);
  const [jobTitle, setJobTitle] = useState("");
  const [organization, setOrganization] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const organizations = useLiveQuery<OrganizationRow>(ORGANIZATIONS_SQL);
  const id = useId();
  const submit = () => {
    if (name.trim() === "") {
      setError("Give the person a name.");
      return;
    }
    const badEmail = emailProblem(email);
    if (badEmail) {
      setError(badEmail);
      return;
    }
    setBusy(true);
    onCreate({ name, email, jobTitle, organization: organization.trim() === "" ? undefined : { name: organization } }).then(
      () => setBusy(false),
      (reason: unknown) => {
        setBusy(false);
        setError(failedStepText("The person was not added", reason));
      },
    );
  };
  return (
    <form
      className="new-person"
      aria-label="New person"
      onSubmit={(event) => {
        event.preventDefault();
        submit();
      }}
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.stopPropagation();
          onCancel();
        }
      }}
    >
      <div className="field">
        <label htmlFor={`${id}-name`}>Name</label>
        <input id={`${id}-name`} type="text" autoFocus required maxLength={200} value={name} onChange={(event) => setName(event.target.value)} />
      </div>
      <div className="field">
        <label htmlFor={`${id}-email`}>E-mail (optional)</label>
        <input id={`${id}-email`} type="text" inputMode="email" maxLength={200} value={email} aria-invalid={emailProblem(email) !== null && error !== null} onChange={(event) => setEmail(event.target.value)} />
      </div>
      <div className="field">
        <label htmlFor={`${id}-job`}>Job title (optional)</label>
        <input id={`${id}-job`} type="text" maxLength={200} value={jobTitle} onChange={(event) => setJobTitle(event.target.value)} />
      </div>
      <div className="field">
        <label htmlFor={`${id}-org`}>Organisation (optional)</label>
        <input id={`${id}-org`} type="text" list={`${id}-orgs`} maxLength={200} value={organization} onChange={(event) => setOrganization(event.target.value)} />
        <datalist id={`${id}-orgs`}>
          {organizations.status === "ready" && organizations.rows.map((row) => <option key={row.id} value={row.name} />)}
        </datalist>
      </div>
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
      <div className="form-actions">
        <button type="submit" className="button primary" disabled={busy}>
          {busy ? "Adding…" : "Add person"}
        </button>
        <button type="button" className="button subtle" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </form>
  );
}
