// The person page ("/app/person/<id>": name, e-mail, job title and organisation, each saved when the
// field is left, and the sessions the person took part in) and the organisation page
// ("/app/organization/<id>": its name and its people).

import { useEffect, useId, useState, type ReactNode } from "react";
import { Link } from "../components/Link";
import { SessionLink } from "../components/SessionLink";
import { useLiveQuery, type LiveQueryState } from "../data/db";
import { useDatePrefs } from "../data/dates";
import {
  cleanText,
  emailProblem,
  ORGANIZATION_PEOPLE_SQL,
  ORGANIZATION_SQL,
  organizationByName,
  organizationLabel,
  ORGANIZATIONS_SQL,
  PERSON_SESSIONS_SQL,
  PERSON_SQL,
  personLabel,
  renameOrganization,
  updatePerson,
  type OrganizationRow,
  type PersonRow,
  type PersonSessionRow,
} from "../data/people";
import { organizationPath, personPath } from "../routes";
import { errorText, NoticeLine, type Notice } from "./settings/controls";
import { failedStepText } from "../command-errors";

/**
 * A text field saved when it is left or Enter is pressed, and only when its text changed. A value
 * written elsewhere shows unless the user is editing this field. Escape puts the stored value back.
 */
function EditableField({
  label,
  value,
  type = "text",
  required,
  check,
  list,
  save,
}: {
  label: string;
  value: string;
  type?: "text" | "email";
  required?: string;
  /** Why the cleaned text cannot be saved, or null. */
  check?: (clean: string) => string | null;
  list?: string;
  save: (value: string) => Promise<unknown>;
}) {
  const id = useId();
  const [draft, setDraft] = useState(value);
  const [editing, setEditing] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  useEffect(() => {
    if (!editing) setDraft(value);
  }, [value, editing]);
  const commit = () => {
    const clean = cleanText(draft);
    // What the check refuses stays in the field, to be mended; the stored value stays as it was.
    const problem = clean === cleanText(value) ? null : (check?.(clean) ?? null);
    if (problem) {
      setNotice({ kind: "error", text: `${problem} Nothing was saved.` });
      return;
    }
    setEditing(false);
    if (clean === cleanText(value)) {
      setDraft(value);
      return;
    }
    if (clean === "" && required) {
      setNotice({ kind: "error", text: required });
      setDraft(value);
      return;
    }
    setNotice(null);
    save(clean).then(
      () => setNotice({ kind: "ok", text: "Saved." }),
      (error: unknown) => {
        setNotice({ kind: "error", text: failedStepText(`Could not save the ${label.toLowerCase()}`, error, undefined, errorText) });
        setDraft(value);
      },
    );
  };
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        type={type}
        list={list}
        value={draft}
        onChange={(event) => {
          setEditing(true);
          setDraft(event.target.value);
        }}
        onBlur={commit}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            commit();
          } else if (event.key === "Escape") {
            setEditing(false);
            setDraft(value);
          }
        }}
      />
      {notice && <NoticeLine notice={notice} />}
    </div>
  );
}

/**
 * The frame of a person's or an organisation's page: loading, failure and not-found sentences, else
 * the kind, the heading and the page's parts for the row.
 */
function EntityPage<T>({
  state,
  kind,
  what,
  notFound,
  heading,
  children,
}: {
  state: LiveQueryState<T>;
  kind: string;
  what: string;
  notFound: string;
  heading: (row: T) => string;
  children: (row: T) => ReactNode;
}) {
  if (state.status === "loading")
    return (
      <main className="page">
        <p className="muted" role="status">
          Loading the {what}…
        </p>
      </main>
    );
  const row = state.status === "ready" ? state.rows[0] : undefined;
  if (state.status === "error" || !row)
    return (
      <main className="page">
        <h1>{state.status === "error" ? kind : `${kind} not found`}</h1>
        {state.status === "error" ? (
          <p className="error-text" role="alert">
            Could not load this {what}: {state.message}
          </p>
        ) : (
          <p className="muted">{notFound}</p>
        )}
      </main>
    );
  return (
    <main className="page people-page">
      <header className="page-header">
        <p className="muted page-kind">{kind}</p>
        <h1>{heading(row)}</h1>
      </header>
      {children(row)}
    </main>
  );
}

/** A titled list of a live query's rows, with its loading, error and empty sentences. */
function LiveList<T extends { id: string }>({
  heading,
  what,
  state,
  empty,
  item,
}: {
  heading: string;
  what: string;
  state: LiveQueryState<T>;
  empty: string;
  item: (row: T) => ReactNode;
}) {
  const headingId = useId();
  return (
    <section className="people-section" aria-labelledby={headingId}>
      <h2 id={headingId} className="subheading">
        {heading}
      </h2>
      {state.status === "loading" && (
        <p className="muted" role="status">
          Loading the {what}…
        </p>
      )}
      {state.status === "error" && (
        <p className="error-text" role="alert">
          Could not load the {what}: {state.message}
        </p>
      )}
      {state.status === "ready" && state.rows.length === 0 && <p className="muted">{empty}</p>}
      {state.status === "ready" && state.rows.length > 0 && (
        <ul className="session-list">
          {state.rows.map((row) => (
            <li key={row.id}>{item(row)}</li>
          ))}
        </ul>
      )}
    </section>
  );
}

function PersonSessions({ personId }: { personId: string }) {
  const sessions = useLiveQuery<PersonSessionRow>(PERSON_SESSIONS_SQL, [personId]);
  const dates = useDatePrefs();
  return (
    <LiveList
      heading="Sessions"
      what="sessions"
      state={sessions}
      empty="No sessions yet. Add this person as a participant on a session's page."
      item={(row) => <SessionLink row={row} dates={dates} />}
    />
  );
}

/** The organisation field: a name chosen from the list or typed; a new name makes the organisation. */
function OrganizationField({ person }: { person: PersonRow }) {
  const organizations = useLiveQuery<OrganizationRow>(ORGANIZATIONS_SQL);
  const listId = useId();
  return (
    <>
      <EditableField
        label="Organisation"
        value={person.organization_name ?? ""}
        list={listId}
        save={async (name) => updatePerson(person.id, "organization_id", name === "" ? "" : await organizationByName(name))}
      />
      <datalist id={listId}>
        {organizations.status === "ready" && organizations.rows.map((row) => <option key={row.id} value={row.name} />)}
      </datalist>
      {person.organization_name !== null && (
        <p className="people-link">
          <Link href={organizationPath(person.organization_id)}>Open {organizationLabel({ name: person.organization_name })}</Link>
        </p>
      )}
    </>
  );
}

export function PersonPage({ personId }: { personId: string }) {
  const person = useLiveQuery<PersonRow>(PERSON_SQL, [personId]);
  return (
    <EntityPage
      state={person}
      kind="Person"
      what="person"
      notFound="This person does not exist or was deleted. Search for them by name in the search field."
      heading={personLabel}
    >
      {(row) => (
        <>
          <form className="people-form" aria-label="Details" onSubmit={(event) => event.preventDefault()}>
            <EditableField label="Name" value={row.name} required="A person needs a name." save={(value) => updatePerson(row.id, "name", value)} />
            <EditableField label="E-mail" type="email" value={row.email} check={emailProblem} save={(value) => updatePerson(row.id, "email", value)} />
            <EditableField label="Job title" value={row.job_title} save={(value) => updatePerson(row.id, "job_title", value)} />
            <OrganizationField person={row} />
          </form>
          <PersonSessions personId={row.id} />
        </>
      )}
    </EntityPage>
  );
}

export function OrganizationPage({ organizationId }: { organizationId: string }) {
  const organization = useLiveQuery<OrganizationRow>(ORGANIZATION_SQL, [organizationId]);
  const people = useLiveQuery<PersonRow>(ORGANIZATION_PEOPLE_SQL, [organizationId]);
  return (
    <EntityPage
      state={organization}
      kind="Organisation"
      what="organisation"
      notFound="This organisation does not exist or was deleted. Search for it by name in the search field."
      heading={organizationLabel}
    >
      {(row) => (
        <>
          <form className="people-form" aria-label="Details" onSubmit={(event) => event.preventDefault()}>
            <EditableField label="Name" value={row.name} required="An organisation needs a name." save={(value) => renameOrganization(row.id, value)} />
          </form>
          <LiveList
            heading="People"
            what="people"
            state={people}
            empty="Nobody belongs to this organisation yet. Choose it as the organisation on a person's page."
            item={(person) => (
              <Link href={personPath(person.id)} className="session-item">
                <span className="session-title">{personLabel(person)}</span>
                <span className="session-date">{[person.job_title, person.email].filter(Boolean).join(" · ")}</span>
              </Link>
            )}
          />
        </>
      )}
    </EntityPage>
  );
}
