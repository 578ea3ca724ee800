// The folder's materials (files in its "materials" folder on disk): added from a file input or a
// drop, listed, opened with the desktop's own handler and removed.

import { useCallback, useEffect, useState, type DragEvent } from "react";
import { fsSyncCommands, opener2Commands, type AttachmentInfo } from "../../bindings";
import { exitFlush } from "../../app-exit";
import { okOrThrow, userErrorText } from "../../command-errors";
import { uploadRefusal } from "../../upload-limit";
import { touchesFolderMaterials, useVaultFileChanges } from "../../vault/file-changes";

const byName = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

export function FolderMaterials({ path }: { path: string }) {
  const [list, setList] = useState<AttachmentInfo[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [dragging, setDragging] = useState(false);
  const refresh = useCallback(
    () =>
      fsSyncCommands.folderAttachmentList(path).then(
        (items) => setList([...items].sort((a, b) => byName.compare(a.attachmentId, b.attachmentId))),
        (reason: unknown) => setError(`Could not list the materials: ${userErrorText(reason)}.`),
      ),
    [path],
  );
  useEffect(() => void refresh(), [refresh]);
  // Files other programs put into or take from the folder's materials show without a reload.
  useVaultFileChanges(touchesFolderMaterials(path), () => void refresh());

  const add = async (files: File[]) => {
    setError(null);
    const refused: string[] = [];
    setBusy(true);
    for (const file of files) {
      const refusal = uploadRefusal(file.size);
      if (refusal) {
        refused.push(`${file.name}: ${refusal}`);
        continue;
      }
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        await exitFlush.trackPendingWork(fsSyncCommands.folderAttachmentSave(path, Array.from(bytes), file.name));
      } catch (reason) {
        refused.push(`${file.name} was not added: ${userErrorText(reason)}.`);
      }
    }
    setBusy(false);
    if (refused.length > 0) setError(refused.join(" "));
    await refresh();
  };
  const run = (step: Promise<unknown>, failure: string) =>
    step.then(
      () => refresh(),
      (reason: unknown) => setError(`${failure}: ${userErrorText(reason)}.`),
    );
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragging(false);
    const files = [...event.dataTransfer.files];
    if (files.length > 0) void add(files);
  };
  return (
    <section
      className={dragging ? "panel folder-panel folder-drop dragging" : "panel folder-panel folder-drop"}
      aria-labelledby="folder-materials-heading"
      onDragOver={(event) => {
        event.preventDefault();
        setDragging(true);
      }}
      onDragLeave={() => setDragging(false)}
      onDrop={onDrop}
    >
      <h2 id="folder-materials-heading">Materials</h2>
      <p className="hint">Files for the sessions of this folder. Drop files here or choose them.</p>
      <label className="button folder-file-button">
        {busy ? "Adding…" : "Add files…"}
        <input
          type="file"
          multiple
          className="visually-hidden"
          aria-label="Add materials"
          disabled={busy}
          onChange={(event) => {
            const files = [...(event.target.files ?? [])];
            event.target.value = "";
            if (files.length > 0) void add(files);
          }}
        />
      </label>
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
      {list !== null && list.length === 0 && <p className="muted empty-inline">No materials yet.</p>}
      {list !== null && list.length > 0 && (
        <ul className="material-list" aria-label="Materials">
          {list.map((item) => (
            <li key={item.attachmentId} className="material">
              <span className="material-name">{item.attachmentId}</span>
              <span className="material-actions">
                <button type="button" className="button subtle" onClick={() => void run(okOrThrow(opener2Commands.openPath(item.path, null)), `${item.attachmentId} did not open`)}>
                  Open
                </button>
                <button
                  type="button"
                  className="button subtle danger"
                  aria-label={`Remove ${item.attachmentId}`}
                  onClick={() => void run(fsSyncCommands.folderAttachmentRemove(path, item.attachmentId), `${item.attachmentId} was not removed`)}
                >
                  Remove
                </button>
              </span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
