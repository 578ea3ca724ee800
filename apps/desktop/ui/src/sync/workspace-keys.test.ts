import { describe, expect, it } from "vitest";
import type { RezavovivWorkspaceKeyGrant, WorkspaceKeyShare } from "../bindings";
import type { SetupRecord } from "./records";
import { provisionWorkspaceKeys, type KeyProgress } from "./workspace-keys";
import { RelayError } from "./relay";

const ME = "7b0c3f5e-3f7e-4a52-9d1e-2f7a0c8b9e11";
const NEW_MEMBER = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
const UNCONFIRMED = "2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f60";

const grant = (workspaceId: string, keyId: string, isActive = true): RezavovivWorkspaceKeyGrant => ({ workspaceId, keyId, ephemeralPublicKey: "e", nonce: "n", ciphertext: "c", isActive });

const entry = (id: string, kind: string, role: string) => ({ id, ownerUserId: ME, kind, name: id, membershipId: `m-${id}`, role, membershipCreatedAt: "t", membershipUpdatedAt: "t", createdAt: "t", updatedAt: "t" });

function record(workspaces: ReturnType<typeof entry>[], grants: RezavovivWorkspaceKeyGrant[]): SetupRecord {
  return {
    mode: "replica",
    databaseId: null,
    token: null,
    workspaceId: ME,
    workspaceProjection: { accountUserId: ME, personalWorkspaceId: ME, workspaces },
    workspaceKeyGrants: grants,
    e2eeWitness: { endpoint: "http://127.0.0.1:9/witness/x", accessToken: "t" },
  };
}

describe("giving the shared workspaces' keys", () => {
  it("asks the back end's step only for the shared workspaces this account owns or administers, and reports its progress", async () => {
    const owned = "11111111-1111-4111-8111-111111111111";
    const administered = "22222222-2222-4222-8222-222222222222";
    const asked: string[][] = [];
    const progress: KeyProgress[] = [];
    const share = async (account: string, workspace: string): Promise<WorkspaceKeyShare> => {
      asked.push([account, workspace]);
      return workspace === owned ? { updated: true, changed: [NEW_MEMBER], unconfirmed: [] } : { updated: false, changed: [], unconfirmed: [UNCONFIRMED] };
    };
    const outcome = await provisionWorkspaceKeys(
      record([entry(ME, "personal", "owner"), entry(owned, "shared", "owner"), entry("33333333-3333-4333-8333-333333333333", "shared", "member"), entry(administered, "shared", "admin")], [grant(owned, "k1"), grant(administered, "k2")]),
      ME,
      { share },
      (report) => progress.push(report),
      String,
    );
    expect(asked).toEqual([
      [ME, owned],
      [ME, administered],
    ]);
    expect(outcome).toEqual({ kind: "done", of: 2, updated: 1, changed: [NEW_MEMBER], unconfirmed: [UNCONFIRMED] });
    expect(progress).toEqual([{ kind: "running", done: 0, of: 2 }, { kind: "running", done: 1, of: 2 }, outcome]);
  });

  it("ends at the first failure with its sentence, the workspaces before it done", async () => {
    const first = "11111111-1111-4111-8111-111111111111";
    const share = async (_account: string, workspace: string): Promise<WorkspaceKeyShare> => {
      if (workspace === first) return { updated: true, changed: [], unconfirmed: [] };
      throw new RelayError("Your account's server answered with status 500. Try again in a moment.", 500);
    };
    const outcome = await provisionWorkspaceKeys(
      record([entry(first, "shared", "owner"), entry("22222222-2222-4222-8222-222222222222", "shared", "owner")], []),
      ME,
      { share },
      () => undefined,
      (error) => (error as Error).message,
    );
    expect(outcome).toEqual({ kind: "failed", done: 1, of: 2, updated: 1, message: "Your account's server answered with status 500. Try again in a moment.", changed: [], unconfirmed: [] });
  });
});
