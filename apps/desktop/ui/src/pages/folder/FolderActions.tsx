import { useRef, useState } from "react";
import { exitFlush } from "../../app-exit";
import { useCapture } from "../../capture/controller";
import { useLiveQuery } from "../../data/db";
import { isWithinFolder } from "../../folders/paths";
import { bridgeFolderDb, bridgeFolderVault } from "../../folders/live";
import { NewFolderForm } from "../../folders/NewFolderForm";
import { deleteFolder, renameFolder } from "../../folders/plans";
import { folderPagePath, navigate } from "../../routes";

type Mode = "idle" | "rename" | "add";

/** Rename (the whole path may change, so a folder can move), New sub-folder and Delete… of a folder page. */
export function FolderActions({ path, name, parent }: { path: string; name: string; parent: string }) {
  const [mode, setMode] = useState<Mode>("idle");
  const [draft, setDraft] = useState(path);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const dialog = useRef<HTMLDialogElement>(null);
  const [deleteError, setDeleteError] = useState<string | null>(null);
  const track = <T,>(work: Promise<T>) => exitFlush.trackPendingWork(work);
  // A recording is written into its session's folder on disk: the folder keeps its place until it stops.
  const capture = useCapture();
  const recorded = useLiveQuery<{ folder_path: string }>("SELECT folder_path FROM sessions WHERE id = ?", [capture.sessionId ?? ""]);
  const recordingHere =
    capture.phase !== "idle" && recorded.status === "ready" && recorded.rows.some((row) => isWithinFolder(row.folder_path, path));

  const rename = () => {
    setBusy(true);
    void track(
      renameFolder(bridgeFolderVault, bridgeFolderDb, path, draft).then((result) => {
        setBusy(false);
        if (!result.ok) return setError(result.error);
        setMode("idle");
        navigate(folderPagePath(result.path), { replace: true });
      }),
    );
  };
  const confirmDelete = () => {
    setBusy(true);
    void track(
      deleteFolder(bridgeFolderVault, bridgeFolderDb, path).then((result) => {
        setBusy(false);
        if (!result.ok) return setDeleteError(result.error);
        dialog.current?.close();
        navigate(parent === "" ? "/app" : folderPagePath(parent), { replace: true });
      }),
    );
  };
  return (
    <div className="folder-actions">
      {mode === "idle" && (
        <div className="folder-form-actions">
          <button
            type="button"
            className="button"
            disabled={recordingHere}
            title={recordingHere ? "A session in this folder is recording: rename the folder once it has stopped." : undefined}
            onClick={() => (setDraft(path), setError(null), setMode("rename"))}
          >
            Rename
          </button>
          <button type="button" className="button" onClick={() => setMode("add")}>
            New sub-folder
          </button>
          <button
            type="button"
            className="button subtle danger"
            onClick={() => {
              setDeleteError(null);
              dialog.current?.showModal();
            }}
          >
            Delete…
          </button>
        </div>
      )}
      {mode === "rename" && (
        <form
          className="folder-form"
          onSubmit={(event) => {
            event.preventDefault();
            rename();
          }}
        >
          <input type="text" aria-label="Folder path" value={draft} autoFocus onChange={(event) => setDraft(event.target.value)} />
          <div className="folder-form-actions">
            <button type="submit" className="button primary" disabled={busy}>
              Rename
            </button>
            <button type="button" className="button subtle" onClick={() => setMode("idle")}>
              Cancel
            </button>
          </div>
          <p className="hint">Use “/” to put the folder inside another one.</p>
          {error && (
            <p className="error-text" role="alert">
              {error}
            </p>
          )}
        </form>
      )}
      {mode === "add" && (
        <NewFolderForm
          parent={path}
          onDone={(created) => {
            setMode("idle");
            if (created !== null) navigate(folderPagePath(created));
          }}
        />
      )}
      <dialog ref={dialog} className="confirm-dialog" aria-labelledby="delete-folder-heading">
        <h2 id="delete-folder-heading">Delete the folder “{name}”?</h2>
        <p>Its sub-folders and its materials are deleted with it. A folder that still holds sessions is not deleted: move them out first.</p>
        {deleteError && (
          <p className="error-text" role="alert">
            {deleteError}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="button" autoFocus onClick={() => dialog.current?.close()}>
            Cancel
          </button>
          <button type="button" className="button primary danger" disabled={busy} onClick={confirmDelete}>
            Delete folder
          </button>
        </div>
      </dialog>
    </div>
  );
}
