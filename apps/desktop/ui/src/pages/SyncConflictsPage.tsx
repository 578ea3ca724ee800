// "Sync conflicts": the values that lost a concurrent edit, grouped by the row they belong to, each with
// "Use this value" (the value put back, the conflict resolved) and "Dismiss".

import { useState } from "react";
import { Link } from "../components/Link";
import { executeTransaction, execute, useLiveQuery } from "../data/db";
import { formatWhen, useDatePrefs, type DatePrefs } from "../data/dates";
import { userErrorText } from "../command-errors";
import { sessionPath } from "../routes";
import {
  conflictValueText,
  groupConflicts,
  lostSideText,
  OPEN_CONFLICTS_SQL,
  resolveStatement,
  restoreStatements,
  tableColumnsQuery,
  UNRESTORABLE_CONFLICT,
  type ConflictGroup,
  type FieldConflict,
} from "../sync/conflicts";
import { syncLog } from "../sync/diagnostics";
import "../sync/conflicts.css";

const TABLE_LABELS: Record<string, string> = {
  action_items: "Action item",
  daily_notes: "Daily note",
  folders: "Folder",
  humans: "Person",
  organizations: "Organisation",
  session_attachments: "Attachment",
  session_documents: "Note",
  session_participants: "Participant",
  session_tags: "Session tag",
  sessions: "Session",
  synced_preferences: "Preference",
  tags: "Tag",
  transcripts: "Transcript",
};

/** The columns of a replicated table as the database reports them, asked once per table. */
const columnsOf = new Map<string, Promise<string[]>>();
function tableColumns(tableName: string): Promise<string[]> {
  const query = tableColumnsQuery(tableName);
  if (!query) return Promise.resolve([]);
  let columns = columnsOf.get(query);
  if (!columns) {
    columns = execute<{ name: string }>(query).then((rows) => rows.map((row) => row.name));
    columns.catch(() => columnsOf.delete(query));
    columnsOf.set(query, columns);
  }
  return columns;
}

async function useThisValue(conflict: FieldConflict): Promise<void> {
  await executeTransaction(restoreStatements(conflict, await tableColumns(conflict.table_name)));
}

function ConflictItem({ conflict, dates }: { conflict: FieldConflict; dates: DatePrefs }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = (action: () => Promise<unknown>, failure: string, logged: string) => {
    setBusy(true);
    setError(null);
    action().then(
      () => setBusy(false),
      (reason: unknown) => {
        const text = reason instanceof Error && reason.message === UNRESTORABLE_CONFLICT ? UNRESTORABLE_CONFLICT : `${failure}: ${userErrorText(reason)}`;
        syncLog.warn(`conflict ${conflict.id} was not ${logged}`, text);
        setError(text);
        setBusy(false);
      },
    );
  };
  return (
    <li className="conflict">
      <div className="conflict-head">
        <span className="conflict-field">{conflict.field_name}</span>
        <span className="muted">
          {lostSideText(conflict.lost_side)} · {formatWhen(conflict.created_at, dates)}
        </span>
      </div>
      <pre className="conflict-value">{conflictValueText(conflict.value_json)}</pre>
      <div className="conflict-actions">
        <button type="button" className="button primary" disabled={busy} onClick={() => run(() => useThisValue(conflict), "The value was not put back", "restored")}>
          Use this value
        </button>
        <button type="button" className="button" disabled={busy} onClick={() => run(() => executeTransaction([resolveStatement(conflict.id)]), "The conflict was not dismissed", "dismissed")}>
          Dismiss
        </button>
      </div>
      {error && <p className="error-text" role="alert">{error}</p>}
    </li>
  );
}

function ConflictRow({ group, dates }: { group: ConflictGroup; dates: DatePrefs }) {
  const label = TABLE_LABELS[group.tableName] ?? group.tableName;
  return (
    <section className="conflict-row" aria-label={`${label} ${group.rowId}`}>
      <h2>
        {label} <span className="muted conflict-row-id">{group.rowId}</span>
      </h2>
      {group.tableName === "sessions" && <Link href={sessionPath(group.rowId)}>Open the session</Link>}
      <ul className="conflict-list">
        {group.conflicts.map((conflict) => (
          <ConflictItem key={conflict.id} conflict={conflict} dates={dates} />
        ))}
      </ul>
    </section>
  );
}

export function SyncConflictsPage() {
  const dates = useDatePrefs();
  const conflicts = useLiveQuery<FieldConflict>(OPEN_CONFLICTS_SQL);
  return (
    <main className="page sync-conflicts">
      <header className="page-header">
        <h1>Sync conflicts</h1>
        <p className="muted">Values that lost to an edit made at the same time on another computer. Put one back, or dismiss it.</p>
      </header>
      {conflicts.status === "loading" && (
        <p className="muted" role="status">
          Loading the conflicts…
        </p>
      )}
      {conflicts.status === "error" && (
        <p className="error-text" role="alert">
          Could not read the sync conflicts: {conflicts.message}
        </p>
      )}
      {conflicts.status === "ready" && conflicts.rows.length === 0 && <p className="empty-inline">No sync conflicts.</p>}
      {conflicts.status === "ready" && groupConflicts(conflicts.rows).map((group) => <ConflictRow key={group.key} group={group} dates={dates} />)}
    </main>
  );
}
