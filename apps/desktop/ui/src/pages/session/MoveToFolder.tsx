// The session page's "Folder": files the session in a folder of the library (its folder on disk
// moves with it). Not while this session records: the recording is being written in its folder.

import { useState } from "react";
import "../../folders/folders.css";
import { exitFlush } from "../../app-exit";
import { useCapture } from "../../capture/controller";
import { useLiveQuery } from "../../data/db";
import { bridgeFolderDb, bridgeFolderVault } from "../../folders/live";
import { moveSession } from "../../folders/plans";
import { flattenFolderTree } from "../../folders/tree";
import { useFolderTree } from "../../folders/use-folders";

export function MoveToFolder({ sessionId }: { sessionId: string }) {
  const tree = useFolderTree();
  const current = useLiveQuery<{ folder_path: string }>("SELECT folder_path FROM sessions WHERE id = ?", [sessionId]);
  const capture = useCapture();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (tree.status !== "ready" || current.status !== "ready") return null;
  const folder = current.rows[0]?.folder_path ?? "";
  const folders = flattenFolderTree(tree.rows);
  const recording = capture.sessionId === sessionId && capture.phase !== "idle";
  if (folders.length === 0 && folder === "") return null;
  return (
    <div className="move-to-folder">
      <label htmlFor={`folder-${sessionId}`}>Folder</label>
      <select
        id={`folder-${sessionId}`}
        value={folder}
        disabled={busy || recording}
        title={recording ? "The session can move to another folder once the recording has stopped." : undefined}
        onChange={(event) => {
          setBusy(true);
          setError(null);
          void exitFlush.trackPendingWork(
            moveSession(bridgeFolderVault, bridgeFolderDb, sessionId, event.target.value).then((result) => {
              setBusy(false);
              if (!result.ok) setError(result.error);
            }),
          );
        }}
      >
        <option value="">No folder</option>
        {folders.map((node) => (
          <option key={node.path} value={node.path}>
            {"\u2003".repeat(node.depth) + node.name}
          </option>
        ))}
      </select>
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
