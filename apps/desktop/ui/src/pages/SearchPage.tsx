// The search page ("/app/search?q=&types=&from=&to="): the hits of the sidebar field's words grouped as
// Sessions, People and Organisations, with their matches marked, the kind and date filters, further
// pages on scroll, and the index's notices.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { EntityType, SearchHit } from "../bindings";
import { SEARCH_NOW } from "../components/SearchField";
import { formatWhen, useDatePrefs } from "../data/dates";
import { navigate, organizationPath, personPath, sessionPath } from "../routes";
import { Highlighted, plainText } from "../search/Highlighted";
import { excerptAsText } from "../search/excerpt-text";
import { useLiveQuery } from "../data/db";
import { LOCKED_SESSIONS_SQL, visibleHits } from "../lock/locked-hits";
import { useAppLock } from "../lock/shared";
import {
  bridgeSearch,
  ENTITY_TYPES,
  groupHits,
  parseSearchParams,
  preparingText,
  SearchController,
  searchPath,
  type SearchParams,
  type SearchView,
  type StatusView,
} from "../search/state";

/** The date filter's heading: hits are dated as their rows are (a session by when it took place). */
export const DATE_FILTER_HEADING = "Date";

const KIND_LABELS: Record<EntityType, string> = { session: "Sessions", human: "People", organization: "Organisations" };
const UNTITLED: Record<EntityType, string> = { session: "Untitled session", human: "Unnamed person", organization: "Unnamed organisation" };

export function hitPath(hit: SearchHit): string {
  switch (hit.entityType) {
    case "session":
      return sessionPath(hit.id);
    case "human":
      return personPath(hit.id);
    case "organization":
      return organizationPath(hit.id);
  }
}

function useSearch(params: SearchParams, timeZone: string | null): { view: SearchView; status: StatusView; controller: SearchController } {
  const [, setTick] = useState(0);
  const controller = useMemo(() => new SearchController(bridgeSearch, () => setTick((tick) => tick + 1)), []);
  useEffect(() => () => controller.dispose(), [controller]);
  useEffect(() => controller.update(params, timeZone), [controller, params, timeZone]);
  useEffect(() => {
    const now = () => controller.runNow();
    window.addEventListener(SEARCH_NOW, now);
    return () => window.removeEventListener(SEARCH_NOW, now);
  }, [controller]);
  return { view: controller.view, status: controller.status, controller };
}

function Filters({ params }: { params: SearchParams }) {
  const change = (next: Partial<SearchParams>) => navigate(searchPath({ ...params, ...next }), { replace: true });
  const toggle = (type: EntityType, on: boolean) =>
    change({ types: ENTITY_TYPES.filter((t) => (t === type ? on : params.types.includes(t))) });
  return (
    <form className="search-filters" aria-label="Filters" onSubmit={(event) => event.preventDefault()}>
      <fieldset>
        <legend>Show</legend>
        {ENTITY_TYPES.map((type) => (
          <label key={type} className="check">
            <input type="checkbox" checked={params.types.includes(type)} onChange={(event) => toggle(type, event.target.checked)} />
            {KIND_LABELS[type]}
          </label>
        ))}
      </fieldset>
      <fieldset>
        <legend>{DATE_FILTER_HEADING}</legend>
        <label className="date-field">
          From
          <input type="date" value={params.from} max={params.to || undefined} onChange={(event) => change({ from: event.target.value })} />
        </label>
        <label className="date-field">
          To
          <input type="date" value={params.to} min={params.from || undefined} onChange={(event) => change({ to: event.target.value })} />
        </label>
        {(params.from || params.to || params.types.length > 0) && (
          <button type="button" className="button subtle" onClick={() => change({ types: [], from: "", to: "" })}>
            Clear filters
          </button>
        )}
      </fieldset>
    </form>
  );
}

function StatusNotice({ status, view }: { status: StatusView; view: SearchView }) {
  if (status.kind === "preparing")
    return (
      <p className="search-notice muted" role="status">
        {preparingText(status.pending)}
        {status.pending > 0 ? "." : ""} Some hits may be missing until then.
      </p>
    );
  // A failed search says it with the back end's own text.
  if (status.kind === "unavailable" && view.phase !== "error")
    return (
      <p className="search-notice error-text" role="alert">
        Search is unavailable: the search index could not be opened. Restart Brevanto to try again; the log says why.
      </p>
    );
  return null;
}

/** Up and down move between the hits; from the first hit up goes back to the field. */
function moveFocus(event: KeyboardEvent<HTMLElement>) {
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
  const hits = [...document.querySelectorAll<HTMLElement>(".search-hit")];
  const at = hits.indexOf(event.target as HTMLElement);
  if (at < 0) return;
  event.preventDefault();
  const next = event.key === "ArrowDown" ? hits[at + 1] : hits[at - 1];
  if (next) next.focus();
  else if (event.key === "ArrowUp") document.querySelector<HTMLElement>(".search-field input")?.focus();
}

function HitRow({ hit }: { hit: SearchHit }) {
  const dates = useDatePrefs();
  const href = hitPath(hit);
  const title = plainText(hit.title).trim() === "" ? null : hit.title;
  return (
    <li>
      <a
        className="session-item search-hit"
        href={href}
        onClick={(event) => {
          if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
          event.preventDefault();
          navigate(href);
        }}
      >
        <span className="search-hit-head">
          <span className={title ? "search-hit-title" : "search-hit-title untitled"}>{title ? <Highlighted parts={title} /> : UNTITLED[hit.entityType]}</span>
          <span className="search-hit-date">{formatWhen(hit.createdAt, dates)}</span>
        </span>
        {hit.excerpt.length > 0 && (
          <span className="search-hit-excerpt">
            <Highlighted parts={excerptAsText(hit.excerpt)} />
          </span>
        )}
      </a>
    </li>
  );
}

/** Asks for the next page when the end of the list scrolls into view; a button does the same by keyboard. */
function MoreHits({ view, controller }: { view: Extract<SearchView, { phase: "ready" }>; controller: SearchController }) {
  const sentinel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = sentinel.current;
    if (!element || !view.hasMore || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((entry) => entry.isIntersecting)) void controller.loadMore();
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [controller, view.hasMore, view.hits.length]);
  if (view.moreError)
    return (
      <p className="error-text" role="alert">
        Could not load more hits: {view.moreError}.{" "}
        <button type="button" className="button subtle" onClick={() => void controller.loadMore()}>
          Try again
        </button>
      </p>
    );
  if (!view.hasMore) return null;
  return (
    <div ref={sentinel} className="search-more">
      <button type="button" className="button load-more" disabled={view.loadingMore} onClick={() => void controller.loadMore()}>
        {view.loadingMore ? "Loading more hits…" : "Show more hits"}
      </button>
    </div>
  );
}

/** The ids of the locked notes, or null until they are known (no hit shows before). */
function useLockedSessions(): ReadonlySet<string> | null {
  const rows = useLiveQuery<{ id: string }>(LOCKED_SESSIONS_SQL);
  return useMemo(() => (rows.status === "ready" ? new Set(rows.rows.map((row) => row.id)) : null), [rows]);
}

function Results({ view, status, params, controller }: { view: SearchView; status: StatusView; params: SearchParams; controller: SearchController }) {
  const locked = useLockedSessions();
  const unlocked = useAppLock().unlockedNotes;
  switch (view.phase) {
    case "empty":
      return (
        <div className="empty-state">
          <h2>Search your sessions, people and organisations</h2>
          <p className="muted">Type in the search field: titles, notes, transcripts, names and e-mail addresses are searched. Or choose a kind or dates to list what they hold.</p>
        </div>
      );
    case "invalid":
      return (
        <p className="error-text" role="alert">
          {view.message}
        </p>
      );
    case "searching":
      return (
        <p className="muted loading" role="status">
          Searching…
        </p>
      );
    case "error":
      return (
        <p className="error-text" role="alert">
          {status.kind === "unavailable"
            ? `Search is unavailable: ${view.message}. Restart Brevanto to try again; its log says more.`
            : `Search failed: ${view.message}. Change the words or try again.`}
        </p>
      );
    case "ready": {
      if (locked === null)
        return (
          <p className="muted loading" role="status">
            Searching…
          </p>
        );
      const hits = visibleHits(view.hits, locked, unlocked);
      // The index is still growing: what is not found yet may well be there.
      if (hits.length === 0 && status.kind === "preparing")
        return (
          <div className="empty-state">
            <h2>Nothing found so far</h2>
            <p className="muted">The search index is still being built; hits appear here as it grows.</p>
          </div>
        );
      if (hits.length === 0)
        return (
          <div className="empty-state">
            <h2>No hits</h2>
            <p className="muted">
              {params.q.trim() ? <>Nothing matches “{params.q.trim()}”</> : <>Nothing was created then</>}
              {params.types.length > 0 || params.from || params.to ? " with these filters. Try other words or clear the filters." : ". Try other or fewer words."}
            </p>
          </div>
        );
      return (
        <>
          {groupHits(hits).map((group) => (
            <section key={group.type} className="search-group" aria-labelledby={`search-group-${group.type}`}>
              <h2 id={`search-group-${group.type}`} className="subheading">
                {group.heading}
              </h2>
              <ul className="session-list" onKeyDown={moveFocus}>
                {group.hits.map((hit) => (
                  <HitRow key={`${hit.entityType}:${hit.id}`} hit={hit} />
                ))}
              </ul>
            </section>
          ))}
          <MoreHits view={view} controller={controller} />
        </>
      );
    }
  }
}

export function SearchPage({ query }: { query: string }) {
  const params = useMemo(() => parseSearchParams(query), [query]);
  const dates = useDatePrefs();
  const { view, status, controller } = useSearch(params, dates.timeZone);
  return (
    <main className="page search-page">
      <header className="page-header">
        <h1>Search</h1>
      </header>
      <Filters params={params} />
      <StatusNotice status={status} view={view} />
      <div aria-live="polite" aria-busy={view.phase === "searching"}>
        <Results view={view} status={status} params={params} controller={controller} />
      </div>
    </main>
  );
}
