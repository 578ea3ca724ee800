// The workspace of the rows the front end creates. The schema stamps the bound workspace only on a few
// tables; every other row made here names it itself, or sync never publishes a row made after the
// library was claimed for an account. A session, person or organisation takes the bound workspace:
// the back end's `sync_state` row "rezavoviv_workspace_binding" ({"workspace_id": ..., "account_user_id": ...}),
// read once and kept; '' ("no workspace yet") when there is none or it cannot be read (a note window
// reads no settings). Binding, connecting or configuring sync claims the library and rebinds it: the
// one who calls those forgets the kept value (`forgetBoundWorkspace`), or rows made afterwards would
// carry the workspace of before, which no later claim moves. A row of a session (a note, a
// transcript) takes its session's workspace.

import { bridgeDb, execute, type DbBridge } from "./db";

export const WORKSPACE_BINDING_SETTING = "rezavoviv_workspace_binding";

let bound: Promise<string> | null = null;

async function readBoundWorkspace(db: DbBridge): Promise<string> {
  const [row] = await execute<{ workspace_id: unknown }>(
    "SELECT CASE WHEN json_valid(value_json) THEN json_extract(value_json, '$.workspace_id') END AS workspace_id FROM sync_state WHERE id = ?",
    [WORKSPACE_BINDING_SETTING],
    db,
  );
  return typeof row?.workspace_id === "string" ? row.workspace_id : "";
}

/** The bound workspace's id, '' without one. A failed read is tried again at the next call. */
export function boundWorkspaceId(db: DbBridge = bridgeDb): Promise<string> {
  if (bound) return bound;
  const reading: Promise<string> = readBoundWorkspace(db).catch(() => {
    if (bound === reading) bound = null;
    return "";
  });
  bound = reading;
  return reading;
}

/** Drops the kept binding, so that the next create reads it again (after the library was claimed or connected). */
export function forgetBoundWorkspace(): void {
  bound = null;
}

/**
 * The workspace of a new row of a session (a note, a transcript): the session's own, so that the two
 * are published together; the session's id is bound to its "?". Its `sessions` is the session's view
 * in a note window.
 */
export const SESSION_WORKSPACE_SQL = "COALESCE((SELECT workspace_id FROM sessions WHERE id = ?), '')";

/** The workspace of a new person met in a session: the session's own, else the bound one. */
export async function sessionWorkspaceId(sessionId: string, db: DbBridge = bridgeDb): Promise<string> {
  const [row] = await execute<{ workspace_id: unknown }>("SELECT workspace_id FROM sessions WHERE id = ?", [sessionId], db).catch(() => []);
  return typeof row?.workspace_id === "string" && row.workspace_id !== "" ? row.workspace_id : boundWorkspaceId(db);
}
