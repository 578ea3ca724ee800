import { describe, expect, it } from "vitest";
import type { RezavovivWorkspaceKeyGrant } from "../bindings";
import type { SetupRecord, WorkspaceRecipient } from "./records";
import { decideWorkspaceKey, provisionWorkspaceKeys, type KeyProgress } from "./workspace-keys";
import { RelayError, type RelayCall } from "./relay";

const ME = "7b0c3f5e-3f7e-4a52-9d1e-2f7a0c8b9e11";
const NEW_MEMBER = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
const NO_KEY_YET = "2d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f60";
const SHARED = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
const OWN_KEY = "own-member-key";

const grant = (workspaceId: string, keyId: string, isActive = true): RezavovivWorkspaceKeyGrant => ({ workspaceId, keyId, ephemeralPublicKey: "e", nonce: "n", ciphertext: "c", isActive });
const recipient = (userId: string, publicKey: string | null, grantedKeyIds: string[]): WorkspaceRecipient => ({ userId, publicKey, grantedKeyIds });

describe("the shared workspace key decision", () => {
  const current = grant(SHARED.toUpperCase(), "k1");
  it.each([
    {
      name: "every member holding the current key (one without a member key cannot)",
      grants: [current],
      recipients: [recipient(ME, "server-says", ["k1"]), recipient(NEW_MEMBER, "m", ["k0", "k1"]), recipient(NO_KEY_YET, null, [])],
      decision: { kind: "skip", changed: [] },
    },
    {
      name: "a new member: the current key from this account's own grant",
      grants: [grant(SHARED, "k0", false), current],
      recipients: [recipient(ME, "server-says", ["k1"]), recipient(NEW_MEMBER, "m", []), recipient(NO_KEY_YET, null, [])],
      decision: { kind: "seal", rotate: false, sourceGrant: current, recipients: [{ userId: ME, publicKey: OWN_KEY }, { userId: NEW_MEMBER, publicKey: "m" }], changed: [] },
    },
    {
      name: "no active grant of this account: a new key",
      grants: [grant(SHARED, "k0", false), grant("another", "k9")],
      recipients: [recipient(NEW_MEMBER, "m", ["k0"])],
      decision: { kind: "seal", rotate: true, sourceGrant: null, recipients: [{ userId: ME, publicKey: OWN_KEY }, { userId: NEW_MEMBER, publicKey: "m" }], changed: [] },
    },
    {
      // The server's entry for this account is not what this computer holds: sealed to its own key anyway.
      name: "this account listed without the current key",
      grants: [current],
      recipients: [recipient(ME.toUpperCase(), "substituted", []), recipient(NEW_MEMBER, "m", ["k1"])],
      decision: { kind: "seal", rotate: false, sourceGrant: current, recipients: [{ userId: ME, publicKey: OWN_KEY }, { userId: NEW_MEMBER, publicKey: "m" }], changed: [] },
    },
    {
      // A member served before with another key is left out and named; the one pinned with its key is sealed to.
      name: "a member whose key is not the one pinned",
      grants: [current],
      recipients: [recipient(ME, "x", ["k1"]), recipient(NEW_MEMBER, "swapped", []), recipient(NO_KEY_YET, "n", [])],
      pins: { [NEW_MEMBER]: "m", [NO_KEY_YET]: "n" },
      decision: { kind: "seal", rotate: false, sourceGrant: current, recipients: [{ userId: ME, publicKey: OWN_KEY }, { userId: NO_KEY_YET, publicKey: "n" }], changed: [NEW_MEMBER] },
    },
    {
      name: "only a member with a swapped key lacking the current key",
      grants: [current],
      recipients: [recipient(ME, "x", ["k1"]), recipient(NEW_MEMBER, "swapped", [])],
      pins: { [NEW_MEMBER]: "m" },
      decision: { kind: "skip", changed: [NEW_MEMBER] },
    },
  ] as { name: string; grants: RezavovivWorkspaceKeyGrant[]; recipients: WorkspaceRecipient[]; pins?: Record<string, string>; decision: unknown }[])("with $name", ({ grants, recipients, pins, decision }) => {
    expect(decideWorkspaceKey(ME, OWN_KEY, SHARED, grants, recipients, pins)).toEqual(decision);
  });
});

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
  it("asks only for the shared workspaces this account owns or administers, puts each sealed result unchanged, and reports its progress", async () => {
    const owned = "11111111-1111-4111-8111-111111111111";
    const administered = "22222222-2222-4222-8222-222222222222";
    const calls: string[] = [];
    const puts: unknown[] = [];
    const server: RelayCall = async (method, path, body) => {
      calls.push(`${method} ${path}`);
      if (method === "PUT") return void puts.push(body);
      return path.includes(owned) ? [recipient(ME, "x", ["k1"]), recipient(NEW_MEMBER, "m", [])] : [recipient(ME, "x", ["k2"])];
    };
    const sealed = { keyId: "k1", grants: [{ userId: ME, ephemeralPublicKey: "e", nonce: "n", ciphertext: "c" }] };
    const seals: unknown[] = [];
    const progress: KeyProgress[] = [];
    const pinned: unknown[] = [];
    const outcome = await provisionWorkspaceKeys(
      record([entry(ME, "personal", "owner"), entry(owned, "shared", "owner"), entry("33333333-3333-4333-8333-333333333333", "shared", "member"), entry(administered, "shared", "admin")], [grant(owned, "k1"), grant(administered, "k2")]),
      ME,
      server,
      { memberKey: async () => OWN_KEY, seal: async (...args) => (seals.push(args), sealed), pins: async () => ({}), pin: async (keys) => void pinned.push(keys) },
      (report) => progress.push(report),
      String,
    );
    expect(calls).toEqual([`GET /sync/e2ee/workspaces/${owned}/recipients`, `PUT /sync/e2ee/workspaces/${owned}/key`, `GET /sync/e2ee/workspaces/${administered}/recipients`]);
    expect(seals).toEqual([[ME, owned, [{ userId: ME, publicKey: OWN_KEY }, { userId: NEW_MEMBER, publicKey: "m" }], false, grant(owned, "k1")]]);
    expect(puts).toEqual([sealed]);
    expect(outcome).toEqual({ kind: "done", of: 2, updated: 1, changed: [] });
    // The member's key is pinned once it was given a workspace key; this account's own never is.
    expect(pinned).toEqual([{ [NEW_MEMBER]: "m" }]);
    expect(progress).toEqual([{ kind: "running", done: 0, of: 2 }, { kind: "running", done: 1, of: 2 }, outcome]);
  });

  it("ends at the first failure with its sentence, the workspaces before it done", async () => {
    const first = "11111111-1111-4111-8111-111111111111";
    const server: RelayCall = async (method, path) => {
      if (path.includes(first)) return method === "GET" ? [recipient(NEW_MEMBER, "m", [])] : null;
      throw new RelayError("Your account's server answered with status 500.", 500);
    };
    const outcome = await provisionWorkspaceKeys(
      record([entry(first, "shared", "owner"), entry("22222222-2222-4222-8222-222222222222", "shared", "owner")], []),
      ME,
      server,
      { memberKey: async () => OWN_KEY, seal: async () => ({ keyId: "new", grants: [] }), pins: async () => ({}), pin: async () => undefined },
      () => undefined,
      (error) => (error as Error).message,
    );
    expect(outcome).toEqual({ kind: "failed", done: 1, of: 2, updated: 1, message: "Your account's server answered with status 500.", changed: [] });
  });
});
