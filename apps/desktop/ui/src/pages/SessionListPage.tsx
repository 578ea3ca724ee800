import { useState } from "react";
import { useLiveQuery } from "../data/db";
import { useDatePrefs } from "../data/dates";
import { SESSION_PAGE_SIZE, sessionPageQuery, shownDate, type SessionCursor, type SessionRow } from "../data/sessions";
import { Link } from "../components/Link";
import type { TagRow } from "../data/tags";
import { NewSessionButton } from "../components/NewSessionButton";
import { ImportRecording } from "../components/ImportRecording";
import { SessionLink } from "../components/SessionLink";

/** One keyset page of the list, live; offers the next page once it is full. */
function SessionRows({ cursor, isFirst, tagId }: { cursor: SessionCursor; isFirst: boolean; tagId: string | null }) {
  const { sql, params } = sessionPageQuery(cursor, tagId);
  const state = useLiveQuery<SessionRow>(sql, params);
  const [showNext, setShowNext] = useState(false);
  const dates = useDatePrefs();

  if (state.status === "loading")
    return isFirst ? (
      <p className="muted loading" role="status">
        Loading sessions…
      </p>
    ) : null;
  if (state.status === "error")
    return (
      <p className="error-text" role="alert">
        Could not load your sessions: {state.message}
      </p>
    );
  const rows = state.rows;
  if (isFirst && rows.length === 0 && tagId !== null)
    return <p className="muted empty-inline">No session has this tag any more. Add it to a session on the session's page.</p>;
  if (isFirst && rows.length === 0)
    return (
      <div className="empty-state">
        <h2>No sessions yet</h2>
        <p className="muted">Start a new session to record a meeting or take notes. It will appear here.</p>
        <NewSessionButton className="empty-action" />
      </div>
    );
  const last = rows[rows.length - 1];
  return (
    <>
      <ul className="session-list">
        {rows.map((row) => (
          <li key={row.id}>
            <SessionLink row={row} dates={dates} />
          </li>
        ))}
      </ul>
      {rows.length === SESSION_PAGE_SIZE && last &&
        (showNext ? (
          <SessionRows cursor={{ shownAt: shownDate(last), id: last.id }} isFirst={false} tagId={tagId} />
        ) : (
          <button type="button" className="button load-more" onClick={() => setShowNext(true)}>
            Show older sessions
          </button>
        ))}
    </>
  );
}

export function SessionListPage({ tagId = null }: { tagId?: string | null }) {
  const tag = useLiveQuery<TagRow>("SELECT id, name FROM tags WHERE id = ? AND deleted_at IS NULL", [tagId ?? ""]);
  const tagName = tagId !== null && tag.status === "ready" ? (tag.rows[0]?.name ?? null) : null;
  return (
    <main className="page">
      <header className="page-header">
        <h1>Sessions</h1>
        <ImportRecording />
        {tagId !== null && (
          <p className="filter-line">
            <span>
              Tagged <strong>{tagName ?? "…"}</strong>
            </span>
            <Link href="/app">Show all sessions</Link>
          </p>
        )}
      </header>
      <SessionRows key={tagId ?? ""} cursor={null} isFirst tagId={tagId} />
    </main>
  );
}
