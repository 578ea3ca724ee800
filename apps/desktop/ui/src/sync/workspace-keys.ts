// The keys of the shared workspaces this account owns or administers: each member's device must hold a
// grant of the workspace's current key. For every such workspace of the set-up record's projection the
// account's server lists the recipients; when one of them (with a member key) lacks the current key,
// the key is sealed for all of them (a new one when this account holds no active grant of it, else the
// current one opened from this account's own grant) and the result is put to the server unchanged.

import type { RezavovivWorkspaceKeyGrant, SealedWorkspaceE2eeKey, WorkspaceE2eeKeyRecipient } from "../bindings";
import { readAnswer, RelayError, type RelayCall } from "./relay";
import { readRecipients, type SetupRecord, type WorkspaceRecipient } from "./records";

export const workspacePath = (id: string) => `/sync/e2ee/workspaces/${encodeURIComponent(id)}`;

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

export type KeyDecision =
  | { kind: "skip" }
  | { kind: "seal"; recipients: WorkspaceE2eeKeyRecipient[]; rotate: boolean; sourceGrant: RezavovivWorkspaceKeyGrant | null };

/**
 * What to do for one workspace. `ownMemberKey` is this account's member key as this computer derives it:
 * the server's entry for this account is never trusted for it, and this account is always a recipient.
 * Members without a member key cannot be given the key yet and do not count as lacking it.
 */
export function decideWorkspaceKey(accountUserId: string, ownMemberKey: string, workspaceId: string, grants: RezavovivWorkspaceKeyGrant[], recipients: WorkspaceRecipient[]): KeyDecision {
  const ownGrant = grants.find((grant) => same(grant.workspaceId, workspaceId) && grant.isActive) ?? null;
  const others = recipients.filter((recipient) => !same(recipient.userId, accountUserId) && recipient.publicKey !== null);
  const holds = (recipient: WorkspaceRecipient) => ownGrant !== null && recipient.grantedKeyIds.includes(ownGrant.keyId);
  const self = recipients.find((recipient) => same(recipient.userId, accountUserId));
  if (ownGrant !== null && others.every(holds) && self !== undefined && holds(self)) return { kind: "skip" };
  return {
    kind: "seal",
    recipients: [{ userId: accountUserId, publicKey: ownMemberKey }, ...others.map((recipient) => ({ userId: recipient.userId, publicKey: recipient.publicKey! }))],
    rotate: ownGrant === null,
    sourceGrant: ownGrant,
  };
}

/** The shared workspaces of the record's projection where this account is owner or admin. */
export function managedWorkspaces(record: SetupRecord): string[] {
  return (record.workspaceProjection?.workspaces ?? []).filter((entry) => entry.kind === "shared" && (entry.role === "owner" || entry.role === "admin")).map((entry) => entry.id);
}

export interface KeyCommands {
  memberKey: (accountUserId: string) => Promise<string | null>;
  seal: (accountUserId: string, workspaceId: string, recipients: WorkspaceE2eeKeyRecipient[], rotate: boolean, sourceGrant: RezavovivWorkspaceKeyGrant | null) => Promise<SealedWorkspaceE2eeKey>;
}

export type KeyProgress =
  | { kind: "idle" }
  | { kind: "running"; done: number; of: number }
  /** `updated`: the workspaces whose key was put to the server. */
  | { kind: "done"; of: number; updated: number }
  | { kind: "failed"; done: number; of: number; message: string };

/**
 * Runs through the managed workspaces in order, reporting after each; the first failure ends the run
 * (the workspaces before it keep their keys). `onProgress` hears "running" before each workspace.
 */
export async function provisionWorkspaceKeys(
  record: SetupRecord,
  accountUserId: string,
  server: RelayCall,
  commands: KeyCommands,
  onProgress: (progress: KeyProgress) => void,
  sentence: (error: unknown) => string,
): Promise<KeyProgress> {
  const workspaces = managedWorkspaces(record);
  let updated = 0;
  let done = 0;
  try {
    if (workspaces.length === 0) return { kind: "done", of: 0, updated: 0 };
    const ownKey = await commands.memberKey(accountUserId);
    if (ownKey === null) throw new RelayError("This computer does not hold the account's recovery key, so it cannot share workspace keys.");
    for (const workspaceId of workspaces) {
      onProgress({ kind: "running", done, of: workspaces.length });
      const recipients = readAnswer(await server("GET", `${workspacePath(workspaceId)}/recipients`), readRecipients, server.wording);
      const decision = decideWorkspaceKey(accountUserId, ownKey, workspaceId, record.workspaceKeyGrants, recipients);
      if (decision.kind === "seal") {
        const sealed = await commands.seal(accountUserId, workspaceId, decision.recipients, decision.rotate, decision.sourceGrant);
        await server("PUT", `${workspacePath(workspaceId)}/key`, sealed);
        updated++;
      }
      done++;
    }
    const finished: KeyProgress = { kind: "done", of: workspaces.length, updated };
    onProgress(finished);
    return finished;
  } catch (error) {
    const failed: KeyProgress = { kind: "failed", done, of: workspaces.length, message: sentence(error) };
    onProgress(failed);
    return failed;
  }
}
