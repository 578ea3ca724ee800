import { useState } from "react";
import { exitFlush } from "../app-exit";
import { bridgeFolderDb, bridgeFolderVault } from "./live";
import { childFolderPath } from "./paths";
import { createFolder } from "./plans";

/** A name field that makes a folder inside `parent` ("" for the top); the vault checks the name. */
export function NewFolderForm({ parent, onDone }: { parent: string; onDone: (created: string | null) => void }) {
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const label = parent === "" ? "New folder name" : "New sub-folder name";
  return (
    <form
      className="folder-form"
      onSubmit={(event) => {
        event.preventDefault();
        setBusy(true);
        void exitFlush.trackPendingWork(
          createFolder(bridgeFolderVault, bridgeFolderDb, childFolderPath(parent, name)).then((result) => {
            setBusy(false);
            if (result.ok) onDone(result.path);
            else setError(result.error);
          }),
        );
      }}
    >
      <input type="text" aria-label={label} placeholder="Folder name" value={name} autoFocus onChange={(event) => setName(event.target.value)} />
      <div className="folder-form-actions">
        <button type="submit" className="button primary" disabled={busy}>
          Create
        </button>
        <button type="button" className="button subtle" onClick={() => onDone(null)}>
          Cancel
        </button>
      </div>
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
    </form>
  );
}
