// Creating, renaming and deleting folders and moving a session between them. The disk goes first:
// the vault's refusal (its own checks of the typed name among them) changes nothing in the
// database, and the row is written only after the vault accepted. When the database write fails
// after the vault moved something, the move is undone on disk.

import type { Statement } from "../data/db";
import type { Row } from "../data/db";
import { NOW_SQL } from "../data/sessions";
import { uuidV4 } from "../ids";
import { folderErrorText } from "./errors";
import { isWithinFolder, storedFolderPath } from "./paths";
import { failedStepText } from "../command-errors";

export interface FolderSessionUpdate {
  sessionId: string;
  folderId: string;
}

/** The vault commands the plans use; each rejects with the vault's text. */
export interface FolderVault {
  createFolder: (path: string) => Promise<unknown>;
  renameFolder: (oldPath: string, newPath: string) => Promise<{ updates: FolderSessionUpdate[] }>;
  deleteFolder: (path: string) => Promise<unknown>;
  moveSession: (sessionId: string, fromFolder: string, targetFolder: string) => Promise<unknown>;
  /** The user folder the session's directory lies in on disk ("" at the top). */
  sessionFolderOnDisk: (sessionId: string) => Promise<string>;
}

export interface FolderDb {
  query: (sql: string, params: unknown[]) => Promise<Row[]>;
  transaction: (statements: Statement[]) => Promise<number[]>;
}

export type PlanResult = { ok: true; path: string } | { ok: false; error: string };

/** The vault's answers that mean there is nothing of the folder or session on disk to move. */
const SOURCE_MISSING = new Set(["Path error: folder_source_missing", "Path error: session_source_missing"]);
const isSourceMissing = (reason: unknown) => typeof reason === "string" && SOURCE_MISSING.has(reason);

const MATERIALS = "materials";

export const FOLDER_HOLDS_SESSIONS = "Cannot delete folder containing sessions. Move or delete sessions first.";

// A folder and everything below it, by a path column.
const WITHIN = (column: string) => `(${column} = ? OR substr(${column}, 1, length(?) + 1) = ? || '/')`;
const withinParams = (path: string) => [path, path, path];

/** Undoes a vault step; what is said when that fails too. */
async function undo(step: () => Promise<unknown>, what: string): Promise<string | null> {
  try {
    await step();
    return null;
  } catch (reason) {
    return ` ${what} could not be undone on disk either: ${folderErrorText(reason)}.`;
  }
}

/** What the page itself refuses of a typed path before the vault checks it, or null. */
function typedPathProblem(typedPath: string): string | null {
  if (typedPath.trim() === "") return "Type a name for the folder.";
  // Inside a folder, "materials" is the directory that holds the folder's files.
  if (storedFolderPath(typedPath).split("/").slice(1).includes(MATERIALS))
    return `“${MATERIALS}” is where a folder keeps its files: choose another name for a folder inside one.`;
  return null;
}

/** A new folder from a typed path: the vault creates it, then the row (none when one is live already). */
export async function createFolder(vault: FolderVault, db: FolderDb, typedPath: string): Promise<PlanResult> {
  const problem = typedPathProblem(typedPath);
  if (problem) return { ok: false, error: problem };
  try {
    await vault.createFolder(typedPath);
  } catch (reason) {
    return { ok: false, error: `The folder was not created: ${folderErrorText(reason)}.` };
  }
  const path = storedFolderPath(typedPath);
  try {
    await db.transaction([
      {
        sql: "INSERT INTO main.folders (id, path) SELECT ?, ? WHERE NOT EXISTS (SELECT 1 FROM main.folders WHERE path = ? AND deleted_at IS NULL)",
        params: [uuidV4(), path, path],
      },
    ]);
  } catch (reason) {
    // The folder on disk stays: it is empty, or it was there before and may hold materials.
    return { ok: false, error: failedStepText("The folder was made on disk but not saved in the library", reason, undefined, folderErrorText) };
  }
  return { ok: true, path };
}

/** The statements that move a folder's rows and its sessions' `folder_path` from `from` to `to`. */
export function renameStatements(from: string, to: string, updates: readonly FolderSessionUpdate[]): Statement[] {
  const moved = (column: string) => `? || substr(${column}, length(?) + 1)`;
  return [
    {
      sql: `UPDATE main.folders SET path = ${moved("path")}, updated_at = ${NOW_SQL} WHERE deleted_at IS NULL AND ${WITHIN("path")}`,
      params: [to, from, ...withinParams(from)],
    },
    {
      sql: `UPDATE main.sessions SET folder_path = ${moved("folder_path")}, updated_at = ${NOW_SQL} WHERE ${WITHIN("folder_path")}`,
      params: [to, from, ...withinParams(from)],
    },
    // Where the disk had a session of the folder that the library filed elsewhere, the disk decides.
    ...updates.map(({ sessionId, folderId }) => ({
      sql: `UPDATE main.sessions SET folder_path = ?, updated_at = ${NOW_SQL} WHERE id = ? AND folder_path <> ?`,
      params: [folderId, sessionId, folderId],
    })),
  ];
}

/** Renames (or moves) a folder and everything below it: on disk first, then the rows. */
export async function renameFolder(vault: FolderVault, db: FolderDb, from: string, typedPath: string): Promise<PlanResult> {
  const problem = typedPathProblem(typedPath);
  if (problem) return { ok: false, error: problem };
  let moved = true;
  let updates: FolderSessionUpdate[] = [];
  try {
    updates = (await vault.renameFolder(from, typedPath)).updates;
  } catch (reason) {
    // A folder that only the library knows (nothing of it on disk) is renamed in the library alone.
    if (!isSourceMissing(reason)) return { ok: false, error: `The folder was not renamed: ${folderErrorText(reason)}.` };
    moved = false;
  }
  const to = storedFolderPath(typedPath);
  if (!moved && isWithinFolder(to, from)) return { ok: false, error: "The folder was not renamed: a folder cannot move into itself." };
  try {
    await db.transaction(renameStatements(from, to, updates));
  } catch (reason) {
    const failed = moved ? await undo(() => vault.renameFolder(to, from), "The rename") : null;
    return { ok: false, error: `The folder was not renamed: ${folderErrorText(reason)}.${failed ?? ""}` };
  }
  return { ok: true, path: to };
}

/** Deletes a folder that holds no session (in the library or on disk), with its sub-folders and materials. */
export async function deleteFolder(vault: FolderVault, db: FolderDb, path: string): Promise<PlanResult> {
  try {
    const [held] = await db.query(`SELECT COUNT(*) AS n FROM sessions WHERE deleted_at IS NULL AND ${WITHIN("folder_path")}`, withinParams(path));
    if (Number(held?.n ?? 0) > 0) return { ok: false, error: `The folder was not deleted: ${FOLDER_HOLDS_SESSIONS}` };
  } catch (reason) {
    return { ok: false, error: `The folder was not deleted: ${folderErrorText(reason)}.` };
  }
  try {
    await vault.deleteFolder(path);
  } catch (reason) {
    return { ok: false, error: `The folder was not deleted: ${folderErrorText(reason)}.` };
  }
  try {
    await db.transaction([
      {
        sql: `UPDATE main.folders SET deleted_at = ${NOW_SQL}, updated_at = ${NOW_SQL} WHERE deleted_at IS NULL AND ${WITHIN("path")}`,
        params: withinParams(path),
      },
    ]);
  } catch (reason) {
    // The folder comes back on disk, empty: its materials went with it.
    const failed = await undo(() => vault.createFolder(path), "The deletion");
    return { ok: false, error: `The folder was removed on disk but not from the library: ${folderErrorText(reason)}.${failed ?? ""}` };
  }
  return { ok: true, path };
}

/** Files a session in `target` ("" for none): its folder on disk moves first when it has one. */
export async function moveSession(vault: FolderVault, db: FolderDb, sessionId: string, target: string): Promise<PlanResult> {
  let from: string;
  try {
    from = await vault.sessionFolderOnDisk(sessionId);
  } catch (reason) {
    return { ok: false, error: `The session was not moved: ${folderErrorText(reason)}.` };
  }
  let moved = false;
  if (from !== target) {
    try {
      await vault.moveSession(sessionId, from, target);
      moved = true;
    } catch (reason) {
      // No folder on disk yet (no recording, no attachment): only the library's row changes.
      if (!isSourceMissing(reason)) return { ok: false, error: `The session was not moved: ${folderErrorText(reason)}.` };
    }
  }
  try {
    await db.transaction([
      {
        sql: `UPDATE main.sessions SET folder_path = ?, updated_at = ${NOW_SQL} WHERE id = ? AND deleted_at IS NULL`,
        params: [target, sessionId],
        expectedRowsAffected: 1,
      },
    ]);
  } catch (reason) {
    const failed = moved ? await undo(() => vault.moveSession(sessionId, target, from), "The move") : null;
    return { ok: false, error: `The session was not moved: ${folderErrorText(reason)}.${failed ?? ""}` };
  }
  return { ok: true, path: target };
}
