// The keys of the shared workspaces this account owns or administers: each member's device must hold a
// grant of the workspace's current key. For every such workspace of the set-up record's projection the
// back end's own step (`share_workspace_e2ee_key`) reads the recipients and this account's grants from
// sync's server itself, seals the key (a new one when this account holds no active grant of it) for this
// account and the members whose key is the one first given a workspace key here, and puts it to the
// server; the page names only the workspace and hears whether a key was put and which members were left
// out, so that the user can check with them.

import type { WorkspaceKeyShare } from "../bindings";
import type { SetupRecord } from "./records";

/** The shared workspaces of the record's projection where this account is owner or admin. */
export function managedWorkspaces(record: SetupRecord): string[] {
  return (record.workspaceProjection?.workspaces ?? []).filter((entry) => entry.kind === "shared" && (entry.role === "owner" || entry.role === "admin")).map((entry) => entry.id);
}

export interface KeyCommands {
  share: (accountUserId: string, workspaceId: string) => Promise<WorkspaceKeyShare>;
}

export type KeyProgress =
  | { kind: "idle" }
  | { kind: "running"; done: number; of: number }
  /**
   * `updated`: the workspaces whose key was put to the server; `changed`: members left out because their
   * key changed; `unconfirmed`: members new to this computer left out because the user did not confirm them.
   */
  | { kind: "done"; of: number; updated: number; changed: string[]; unconfirmed: string[] }
  | { kind: "failed"; done: number; of: number; updated: number; message: string; changed: string[]; unconfirmed: string[] };

/**
 * Runs through the managed workspaces in order, reporting after each; the first failure ends the run
 * (the workspaces before it keep their keys). `onProgress` hears "running" before each workspace.
 */
export async function provisionWorkspaceKeys(
  record: SetupRecord,
  accountUserId: string,
  commands: KeyCommands,
  onProgress: (progress: KeyProgress) => void,
  sentence: (error: unknown) => string,
): Promise<KeyProgress> {
  const workspaces = managedWorkspaces(record);
  let updated = 0;
  let done = 0;
  const changed = new Set<string>();
  const unconfirmed = new Set<string>();
  try {
    if (workspaces.length === 0) return { kind: "done", of: 0, updated: 0, changed: [], unconfirmed: [] };
    for (const workspaceId of workspaces) {
      onProgress({ kind: "running", done, of: workspaces.length });
      const shared = await commands.share(accountUserId, workspaceId);
      for (const userId of shared.changed) changed.add(userId);
      for (const userId of shared.unconfirmed) unconfirmed.add(userId);
      if (shared.updated) updated++;
      done++;
    }
    const finished: KeyProgress = { kind: "done", of: workspaces.length, updated, changed: [...changed], unconfirmed: [...unconfirmed] };
    onProgress(finished);
    return finished;
  } catch (error) {
    const failed: KeyProgress = { kind: "failed", done, of: workspaces.length, updated, message: sentence(error), changed: [...changed], unconfirmed: [...unconfirmed] };
    onProgress(failed);
    return failed;
  }
}
