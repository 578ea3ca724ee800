import { useEffect, useRef, useState } from "react";
import { exitFlush } from "../../app-exit";
import { failedStepText } from "../../command-errors";
import { canSave, useConnectionState } from "../../connection";
import { executeTransaction, useLiveQuery } from "../../data/db";
import { NOW_SQL } from "../../data/sessions";
import { uuidV4 } from "../../ids";

const SAVE_DELAY_MS = 600;
const FOLDER_ROW_SQL = "SELECT id FROM folders WHERE path = ? AND deleted_at IS NULL ORDER BY created_at, id LIMIT 1";

/** The folder's `instructions` (the chat reads them), saved as they are typed; a folder that only
 * sessions named gets its row with the first save. */
export function FolderInstructions({ path }: { path: string }) {
  const stored = useLiveQuery<{ id: string; instructions: string }>(`SELECT id, instructions FROM folders WHERE id = (${FOLDER_ROW_SQL})`, [path]);
  const row = stored.status === "ready" ? (stored.rows[0] ?? null) : undefined;
  const [draft, setDraft] = useState<string | null>(null);
  const [state, setState] = useState<{ saved: boolean; error: string | null }>({ saved: false, error: null });
  const connection = useConnectionState();
  const pending = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const save = () => {
    clearTimeout(timer.current);
    const text = pending.current;
    pending.current = null;
    if (text === null) return Promise.resolve();
    // The folder's row (the oldest live one of its path), made first when only sessions named the folder.
    const write = executeTransaction([
      {
        sql: "INSERT INTO main.folders (id, path) SELECT ?, ? WHERE NOT EXISTS (SELECT 1 FROM main.folders WHERE path = ? AND deleted_at IS NULL)",
        params: [uuidV4(), path, path],
      },
      {
        sql: `UPDATE main.folders SET instructions = ?, updated_at = ${NOW_SQL} WHERE id = (${FOLDER_ROW_SQL})`,
        params: [text, path],
        expectedRowsAffected: 1,
      },
    ]);
    return exitFlush.trackPendingWork(
      write.then(
        () => setState({ saved: true, error: null }),
        (reason: unknown) => setState({ saved: false, error: failedStepText("The instructions were not saved", reason) }),
      ),
    );
  };
  const saveRef = useRef(save);
  saveRef.current = save;
  useEffect(() => {
    const unregister = exitFlush.registerFlushHook(() => saveRef.current());
    return () => {
      unregister();
      void saveRef.current();
    };
  }, []);
  if (stored.status === "error") return <p className="error-text">Could not load the folder's instructions: {stored.message}</p>;
  const value = draft ?? row?.instructions ?? "";
  return (
    <section className="panel folder-panel" aria-labelledby="folder-instructions-heading">
      <h2 id="folder-instructions-heading">Instructions</h2>
      <div className="field">
        <label htmlFor="folder-instructions">Instructions for the chat</label>
        <textarea
          id="folder-instructions"
          rows={4}
          value={value}
          readOnly={row === undefined || !canSave(connection)}
          placeholder="What the assistant should know about the sessions in this folder"
          onChange={(event) => {
            setDraft(event.target.value);
            setState({ saved: false, error: null });
            pending.current = event.target.value;
            clearTimeout(timer.current);
            timer.current = setTimeout(() => void saveRef.current(), SAVE_DELAY_MS);
          }}
          onBlur={() => void save()}
        />
        <p className="notice" role="status">
          {state.error ? <span className="error-text">{state.error}</span> : state.saved ? "Saved." : ""}
        </p>
      </div>
    </section>
  );
}
