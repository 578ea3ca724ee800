// "/app/tasks": the GitHub and Linear connections' collections (repositories, teams), each opening its
// tickets ("/app/tasks?provider=…&connection=…"), read a page at a time with "Load more"; a Linear
// team's tickets can be searched. A GitHub ticket opens its issue page, a Linear one its page in the
// browser. Titles and names render as text.

import { useEffect, useState } from "react";
import { isCloudUnauthorized, useAccount, withSessionRefresh } from "../account/account";
import { todoCommands, type CollectionRef, type TicketSummary } from "../bindings";
import { Link } from "../components/Link";
import { INTEGRATION_NAMES, refreshConnections, useConnections, type TicketIntegration } from "../connections/connections";
import { openableLink } from "../calendar/events";
import { openMeetingLink } from "../calendar/EventDetails";
import { collectionsPath, sourceFromQuery, sourceQuery, ticketSource, ticketsPath, type Paged, type TicketSource } from "./paging";
import { usePaged } from "./usePaged";

const collectionId = (collection: CollectionRef) => collection.id;
const ticketId = (ticket: TicketSummary) => ticket.id;

/** A ticket command, run again once after the cloud API refused an expired session. */
function cloud<T>(call: () => Promise<T>): Promise<T> {
  return withSessionRefresh(call, isCloudUnauthorized);
}

function pageOf<K extends "collections" | "tickets">(kind: K) {
  return async (path: string, cursor: string | null) => {
    const result = await cloud(() => todoCommands.readPath(path, null, cursor));
    if (result.kind !== kind) throw new Error(`unexpected answer: ${result.kind}`);
    return result.data as K extends "collections" ? { items: CollectionRef[]; next_cursor: string | null } : { items: TicketSummary[]; next_cursor: string | null };
  };
}
const readCollections = pageOf("collections");
const readTickets = pageOf("tickets");

function MoreButton<T>({ list, more, again, what }: { list: Paged<T>; more: () => void; again: () => void; what: string }) {
  return (
    <>
      {list.problem !== null && (
        <p className="notice error-text" role="alert">
          {list.problem}{" "}
          <button type="button" className="button subtle" onClick={list.items.length === 0 ? again : more}>
            Try again
          </button>
        </p>
      )}
      {list.asking !== null && <p className="muted">Loading {what}…</p>}
      {list.asking === null && list.problem === null && list.nextCursor !== null && (
        <button type="button" className="button" onClick={more}>
          Load more
        </button>
      )}
    </>
  );
}

function ConnectionCollections({ provider, connectionId, index }: { provider: TicketIntegration; connectionId: string; index: number }) {
  const path = collectionsPath(provider, connectionId);
  const { list, more, again } = usePaged(path, (cursor) => readCollections(path, cursor), collectionId);
  const name = INTEGRATION_NAMES[provider] ?? provider;
  const heading = index === 0 ? name : `${name} (account ${index + 1})`;
  return (
    <section className="tasks-connection" aria-label={heading}>
      <h2>{heading}</h2>
      {list.asking === null && list.problem === null && list.items.length === 0 && (
        <p className="muted">{provider === "github" ? "No repositories in this account." : "No teams in this account."}</p>
      )}
      {list.items.length > 0 && (
        <ul className="tasks-list" aria-label={provider === "github" ? "Repositories" : "Teams"}>
          {list.items.map((collection) => {
            const source = ticketSource(provider, connectionId, collection);
            return (
              <li key={collection.id} className="tasks-row">
                {source === null ? (
                  <span>{collection.name}</span>
                ) : (
                  <Link href={`/app/tasks?${sourceQuery(source, collection.name)}`}>{collection.name}</Link>
                )}
                {collection.key !== null && collection.key !== collection.name && <span className="muted"> {collection.key}</span>}
              </li>
            );
          })}
        </ul>
      )}
      <MoreButton list={list} more={more} again={again} what={provider === "github" ? "repositories" : "teams"} />
    </section>
  );
}

const STATE_WORDS: Record<TicketSummary["state"], string> = { backlog: "Backlog", open: "Open", in_progress: "In progress", done: "Done", closed: "Closed" };

function TicketRow({ ticket, source, name }: { ticket: TicketSummary; source: TicketSource; name: string }) {
  const link = openableLink(ticket.url);
  const title = ticket.title.trim() === "" ? "Untitled" : ticket.title;
  const label = `${ticket.number !== null ? `#${ticket.number} ` : ""}${title}`;
  return (
    <li className="tasks-row ticket-row">
      {source.provider === "github" && ticket.number !== null ? (
        <Link href={`/app/tasks/github?${sourceQuery(source, name)}&number=${ticket.number}`}>{label}</Link>
      ) : link !== null ? (
        <button type="button" className="link-button" onClick={() => openMeetingLink(link)}>
          {label}
        </button>
      ) : (
        <span>{label}</span>
      )}
      <span className="muted ticket-meta">
        {ticket.state_detail ?? STATE_WORDS[ticket.state]}
        {ticket.kind === "pull_request" ? " · pull request" : ""}
        {ticket.assignees.length > 0 ? ` · ${ticket.assignees.map((person) => person.name ?? person.email ?? "someone").join(", ")}` : ""}
      </span>
      {ticket.labels.length > 0 && (
        <span className="ticket-labels">
          {ticket.labels.map((item) => (
            <span key={item.id} className="ticket-label">
              {item.name}
            </span>
          ))}
        </span>
      )}
    </li>
  );
}

function Tickets({ source, name }: { source: TicketSource; name: string }) {
  const [typed, setTyped] = useState("");
  const [query, setQuery] = useState("");
  useEffect(() => {
    const timer = setTimeout(() => setQuery(typed.trim()), 300);
    return () => clearTimeout(timer);
  }, [typed]);
  const path = ticketsPath(source);
  const key = `${path}?${query}`;
  const { list, more, again } = usePaged(
    key,
    (cursor) =>
      source.provider === "linear" && query !== ""
        ? cloud(() => todoCommands.linearListTickets(source.connectionId, source.teamId, query, null, cursor))
        : readTickets(path, cursor),
    ticketId,
  );
  return (
    <main className="page tasks-page">
      <p className="back-link">
        <Link href="/app/tasks">All task trackers</Link>
      </p>
      <header className="page-header">
        <h1>{name}</h1>
      </header>
      {source.provider === "linear" && (
        <p>
          <input
            type="search"
            className="tasks-search"
            aria-label="Search this team's tickets"
            placeholder="Search tickets"
            value={typed}
            onChange={(event) => setTyped(event.target.value)}
          />
        </p>
      )}
      {list.asking === null && list.problem === null && list.items.length === 0 && (
        <p className="muted">{query !== "" ? "No tickets match." : "No tickets here."}</p>
      )}
      {list.items.length > 0 && (
        <ul className="tasks-list" aria-label="Tickets">
          {list.items.map((ticket) => (
            <TicketRow key={ticket.id} ticket={ticket} source={source} name={name} />
          ))}
        </ul>
      )}
      <MoreButton list={list} more={more} again={again} what="tickets" />
    </main>
  );
}

export function TasksPage({ search }: { search: string }) {
  const account = useAccount();
  const connections = useConnections();
  const signedIn = account.status === "signed-in";
  useEffect(() => {
    if (signedIn) void refreshConnections();
  }, [signedIn]);
  const chosen = sourceFromQuery(search);
  if (signedIn && chosen !== null) return <Tickets key={search} source={chosen.source} name={chosen.name} />;
  const unreadable = chosen === null && new URLSearchParams(search).has("provider");
  const all = (["github", "linear"] as const).flatMap((provider) => connections.tickets[provider].map((connectionId, index) => ({ provider, connectionId, index })));
  return (
    <main className="page tasks-page">
      <header className="page-header">
        <h1>Tasks</h1>
      </header>
      {unreadable && (
        <p className="notice error-text" role="alert">
          This link names no task list. Choose one below.
        </p>
      )}
      {!signedIn ? (
        <p>
          Your GitHub and Linear tickets show here once you <Link href="/app/settings?tab=account">sign in</Link> and connect them in{" "}
          <Link href="/app/settings?tab=tasks">Settings &gt; Tasks</Link>.
        </p>
      ) : all.length === 0 ? (
        <p className="muted">
          {connections.problem ?? (
            <>
              No task tracker connected. Connect GitHub or Linear in <Link href="/app/settings?tab=tasks">Settings &gt; Tasks</Link>.
            </>
          )}
        </p>
      ) : (
        all.map((entry) => <ConnectionCollections key={`${entry.provider}:${entry.connectionId}`} {...entry} />)
      )}
    </main>
  );
}
