// The keys of the shared workspaces this account owns or administers: each member's device must hold a
// grant of the workspace's current key. For every such workspace of the set-up record's projection the
// account's server lists the recipients; when one of them (with a member key) lacks the current key,
// the key is sealed for all of them (a new one when this account holds no active grant of it, else the
// current one opened from this account's own grant) and the result is put to the server unchanged. A
// member whose key differs from the one first given a workspace key here (member-pins.ts) is left out
// and named, so that the user can check with that member.

import type { RezavovivWorkspaceKeyGrant, SealedWorkspaceE2eeKey, WorkspaceE2eeKeyRecipient } from "../bindings";
import { readAnswer, RelayError, type RelayCall } from "./relay";
import { readRecipients, type SetupRecord, type WorkspaceRecipient } from "./records";
import { pinId, type MemberPins } from "./member-pins";

export const workspacePath = (id: string) => `/sync/e2ee/workspaces/${encodeURIComponent(id)}`;

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

/** `changed`: the members left out because their key is not the one pinned for them. */
export type KeyDecision =
  | { kind: "skip"; changed: string[] }
  | { kind: "seal"; recipients: WorkspaceE2eeKeyRecipient[]; rotate: boolean; sourceGrant: RezavovivWorkspaceKeyGrant | null; changed: string[] };

/**
 * What to do for one workspace. `ownMemberKey` is this account's member key as this computer derives it:
 * the server's entry for this account is never trusted for it, and this account is always a recipient.
 * Members without a member key cannot be given the key yet and do not count as lacking it.
 */
export function decideWorkspaceKey(
  accountUserId: string,
  ownMemberKey: string,
  workspaceId: string,
  grants: RezavovivWorkspaceKeyGrant[],
  recipients: WorkspaceRecipient[],
  pins: MemberPins = {},
): KeyDecision {
  const ownGrant = grants.find((grant) => same(grant.workspaceId, workspaceId) && grant.isActive) ?? null;
  const members = recipients.filter((recipient) => !same(recipient.userId, accountUserId) && recipient.publicKey !== null);
  const pinned = (recipient: WorkspaceRecipient) => pins[pinId(recipient.userId)] ?? recipient.publicKey;
  const changed = members.filter((recipient) => pinned(recipient) !== recipient.publicKey).map((recipient) => recipient.userId);
  const others = members.filter((recipient) => pinned(recipient) === recipient.publicKey);
  const holds = (recipient: WorkspaceRecipient) => ownGrant !== null && recipient.grantedKeyIds.includes(ownGrant.keyId);
  const self = recipients.find((recipient) => same(recipient.userId, accountUserId));
  if (ownGrant !== null && others.every(holds) && self !== undefined && holds(self)) return { kind: "skip", changed };
  return {
    kind: "seal",
    recipients: [{ userId: accountUserId, publicKey: ownMemberKey }, ...others.map((recipient) => ({ userId: recipient.userId, publicKey: recipient.publicKey! }))],
    rotate: ownGrant === null,
    sourceGrant: ownGrant,
    changed,
  };
}

/** The shared workspaces of the record's projection where this account is owner or admin. */
export function managedWorkspaces(record: SetupRecord): string[] {
  return (record.workspaceProjection?.workspaces ?? []).filter((entry) => entry.kind === "shared" && (entry.role === "owner" || entry.role === "admin")).map((entry) => entry.id);
}

export interface KeyCommands {
  memberKey: (accountUserId: string) => Promise<string | null>;
  /** The member keys pinned so far, and the pinning of the keys just given a workspace key. */
  pins: () => Promise<MemberPins>;
  pin: (keys: MemberPins) => Promise<void>;
  seal: (accountUserId: string, workspaceId: string, recipients: WorkspaceE2eeKeyRecipient[], rotate: boolean, sourceGrant: RezavovivWorkspaceKeyGrant | null) => Promise<SealedWorkspaceE2eeKey>;
}

export type KeyProgress =
  | { kind: "idle" }
  | { kind: "running"; done: number; of: number }
  /** `updated`: the workspaces whose key was put to the server; `changed`: members left out. */
  | { kind: "done"; of: number; updated: number; changed: string[] }
  | { kind: "failed"; done: number; of: number; updated: number; message: string; changed: string[] };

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
  const changed = new Set<string>();
  try {
    if (workspaces.length === 0) return { kind: "done", of: 0, updated: 0, changed: [] };
    const ownKey = await commands.memberKey(accountUserId);
    if (ownKey === null) throw new RelayError("This computer does not hold the account's recovery key, so it cannot share workspace keys.");
    for (const workspaceId of workspaces) {
      onProgress({ kind: "running", done, of: workspaces.length });
      const recipients = readAnswer(await server("GET", `${workspacePath(workspaceId)}/recipients`), readRecipients, server.wording);
      const decision = decideWorkspaceKey(accountUserId, ownKey, workspaceId, record.workspaceKeyGrants, recipients, await commands.pins());
      for (const userId of decision.changed) changed.add(userId);
      if (decision.kind === "seal") {
        const sealed = await commands.seal(accountUserId, workspaceId, decision.recipients, decision.rotate, decision.sourceGrant);
        await server("PUT", `${workspacePath(workspaceId)}/key`, sealed);
        await commands.pin(Object.fromEntries(decision.recipients.filter((recipient) => !same(recipient.userId, accountUserId)).map((recipient) => [recipient.userId, recipient.publicKey])));
        updated++;
      }
      done++;
    }
    const finished: KeyProgress = { kind: "done", of: workspaces.length, updated, changed: [...changed] };
    onProgress(finished);
    return finished;
  } catch (error) {
    const failed: KeyProgress = { kind: "failed", done, of: workspaces.length, updated, message: sentence(error), changed: [...changed] };
    onProgress(failed);
    return failed;
  }
}
