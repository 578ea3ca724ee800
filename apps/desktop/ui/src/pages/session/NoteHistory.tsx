import { useState } from "react";
import { execute, executeTransaction, useLiveQuery } from "../../data/db";
import { formatWhen, useDatePrefs } from "../../data/dates";
import { HISTORY_SQL, restoreStatement, versionSource, type VersionRow } from "../../data/note-history";
import { parseNote } from "../../notes/document";
import { NoteView } from "../../notes/NoteView";
import { replaceNote } from "../../notes/replacement";
import { failedStepText } from "../../command-errors";

/** A stored body shown read-only: through the editor's schema, or as text. */
export function StoredBody({ body, format }: { body: string; format: string }) {
  const parsed = parseNote(body, format);
  if (parsed.kind === "plain") return <pre className="plain-note">{parsed.text}</pre>;
  return <NoteView doc={parsed.doc} />;
}

/** The note's earlier versions, newest first; one opens read-only and can be restored as the note. */
export function NoteHistory({ sessionId, documentId, onClose }: { sessionId: string; documentId: string; onClose: () => void }) {
  const versions = useLiveQuery<VersionRow>(HISTORY_SQL, [documentId]);
  const dates = useDatePrefs();
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [notice, setNotice] = useState<{ kind: "ok" | "error"; text: string } | null>(null);
  const rows = versions.status === "ready" ? versions.rows : [];
  const selected = rows.find((row) => row.id === selectedId) ?? rows[0] ?? null;

  const restore = (version: VersionRow) =>
    replaceNote(sessionId, async () => {
      const [current] = await execute<{ updated_at: string }>("SELECT updated_at FROM session_documents WHERE id = ? AND deleted_at IS NULL", [documentId]);
      if (!current) throw new Error("the note no longer exists");
      await executeTransaction([restoreStatement(documentId, version, current.updated_at)]);
    }).then(
      () => setNotice({ kind: "ok", text: `The version of ${formatWhen(version.created_at, dates)} is the note again. The note as it was is in the history.` }),
      (reason: unknown) => setNotice({ kind: "error", text: failedStepText("The version was not restored", reason) }),
    );

  return (
    <section className="history" aria-labelledby="history-heading">
      <div className="history-header">
        <h3 id="history-heading">Earlier versions</h3>
        <button type="button" className="button subtle" onClick={onClose}>
          Close history
        </button>
      </div>
      {versions.status === "loading" && <p className="muted" role="status">Loading the versions…</p>}
      {versions.status === "error" && <p className="error-text" role="alert">Could not load the versions: {versions.message}</p>}
      {versions.status === "ready" && rows.length === 0 && (
        <p className="muted">No earlier versions yet. Brevanto keeps one when the note changes after ten minutes or more.</p>
      )}
      {selected && (
        <div className="history-body">
          <ol className="version-list" aria-label="Versions">
            {rows.map((row) => (
              <li key={row.id}>
                <button type="button" className="version-item" aria-current={row.id === selected.id ? "true" : undefined} onClick={() => setSelectedId(row.id)}>
                  <span>{formatWhen(row.created_at, dates)}</span>
                  <span className="muted">{versionSource(row.source)}</span>
                </button>
              </li>
            ))}
          </ol>
          <div className="version-view">
            <div className="version-actions">
              <p className="muted">{formatWhen(selected.created_at, dates)} · read-only</p>
              <button type="button" className="button" onClick={() => void restore(selected)}>
                Restore
              </button>
            </div>
            <div className="version-content" aria-label="Selected version">
              <StoredBody body={selected.body} format={selected.body_format} />
            </div>
          </div>
        </div>
      )}
      {notice && (
        <p className={notice.kind === "error" ? "error-text" : "muted"} role={notice.kind === "error" ? "alert" : "status"}>
          {notice.text}
        </p>
      )}
    </section>
  );
}
