import { describe, expect, it } from "vitest";
import { readEnrollment, readPendingEnrollments, readSetupRecord, recordOnRelay, RelayRecordError, witnessOnRelay } from "./records";

const ACCOUNT = "7b0c3f5e-3f7e-4a52-9d1e-2f7a0c8b9e11";

// The record as the relay serves it.
const served = () => ({
  mode: "replica",
  databaseId: null,
  token: null,
  workspaceId: ACCOUNT,
  workspaceProjection: null,
  workspaceKeyGrants: [],
  e2eeWitness: { endpoint: `http://127.0.0.1:9/witness/${ACCOUNT}`, accessToken: "t0ken" },
});

// The same relay serving its change records.
const tokenServed = () => ({ ...served(), mode: "token", databaseId: `http://127.0.0.1:9/db/${ACCOUNT}`, token: "t0ken" });

const entry = {
  id: ACCOUNT, ownerUserId: ACCOUNT, kind: "personal", name: "", membershipId: "m1", role: "owner",
  membershipCreatedAt: "a", membershipUpdatedAt: "b", createdAt: "c", updatedAt: "d",
};
const grant = { workspaceId: "w", keyId: "k", ephemeralPublicKey: "e", nonce: "n", ciphertext: "c", isActive: true };

describe("the set-up record", () => {
  it("reads the relay's record, ignoring members it does not know", () => {
    expect(readSetupRecord({ ...served(), later: { anything: 1 } })).toStrictEqual(served());
  });

  it("reads a projection and grants member by member, dropping unknown members inside them too", () => {
    const record = readSetupRecord({
      ...served(),
      workspaceProjection: { accountUserId: ACCOUNT, personalWorkspaceId: ACCOUNT, workspaces: [{ ...entry, extra: 1 }], extra: true },
      workspaceKeyGrants: [{ ...grant, extra: "x" }],
    });
    expect(record.workspaceProjection).toEqual({ accountUserId: ACCOUNT, personalWorkspaceId: ACCOUNT, workspaces: [entry] });
    expect(record.workspaceKeyGrants).toEqual([grant]);
  });

  it("takes a record of a mode it does not run without a witness, so that its mode can be answered", () => {
    const { e2eeWitness: _, ...rest } = served();
    expect(readSetupRecord({ ...rest, mode: "direct", token: "abc" })).toMatchObject({ mode: "direct", token: "abc", e2eeWitness: null });
  });

  it.each([
    ["not an object", []],
    ["mode as a number", { ...served(), mode: 1 }],
    ["no workspace id", { ...served(), workspaceId: undefined }],
    ["a blank workspace id", { ...served(), workspaceId: "  " }],
    ["a database id that is a number", { ...served(), databaseId: 5 }],
    ["a replica record without its witness", { ...served(), e2eeWitness: null }],
    ["a token record without its witness", { ...tokenServed(), e2eeWitness: null }],
    ["a token record without its database id", { ...tokenServed(), databaseId: null }],
    ["a token record with a blank token", { ...tokenServed(), token: " " }],
    ["a witness token that is not text", { ...served(), e2eeWitness: { endpoint: "http://x", accessToken: 1 } }],
    ["grants that are an object", { ...served(), workspaceKeyGrants: {} }],
    ["a grant whose isActive is text", { ...served(), workspaceKeyGrants: [{ ...grant, isActive: "true" }] }],
    ["a projection entry missing a member", { ...served(), workspaceProjection: { accountUserId: ACCOUNT, personalWorkspaceId: ACCOUNT, workspaces: [{ ...entry, role: undefined }] } }],
    ["a projection whose workspaces are not a list", { ...served(), workspaceProjection: { accountUserId: ACCOUNT, personalWorkspaceId: ACCOUNT, workspaces: {} } }],
  ])("refuses %s", (_name, value) => {
    expect(() => readSetupRecord(value)).toThrow(RelayRecordError);
  });
});

describe("enrollment answers", () => {
  const sealed = { ephemeralPublicKey: "e", nonce: "n", ciphertext: "c" };
  it("reads a request and its package only as the package is", () => {
    expect(readEnrollment({ requestId: "r", expiresAt: "2026-12-30T02:15:00.000Z", status: "pending" })).toEqual({
      requestId: "r", expiresAt: "2026-12-30T02:15:00.000Z", status: "pending", package: null,
    });
    expect(readEnrollment({ requestId: "r", expiresAt: "2026-12-30T02:15:00.000Z", status: "sealed", package: { ...sealed, more: 1 } }).package).toEqual(sealed);
  });

  it.each([
    ["an unknown status", { requestId: "r", expiresAt: "2026-12-30T02:15:00Z", status: "done" }],
    ["a sealed request without its package", { requestId: "r", expiresAt: "2026-12-30T02:15:00Z", status: "sealed" }],
    ["a package missing its nonce", { requestId: "r", expiresAt: "2026-12-30T02:15:00Z", status: "sealed", package: { ephemeralPublicKey: "e", ciphertext: "c" } }],
    ["an expiry that is no time", { requestId: "r", expiresAt: "soon", status: "pending" }],
  ])("refuses %s", (_name, value) => {
    expect(() => readEnrollment(value)).toThrow(RelayRecordError);
  });

  it("reads the pending list and refuses one whose entry lacks its key", () => {
    const item = { requestId: "r", publicKey: "p", createdAt: "c", expiresAt: "e" };
    expect(readPendingEnrollments([item])).toEqual([item]);
    expect(() => readPendingEnrollments([{ ...item, publicKey: null }])).toThrow(RelayRecordError);
    expect(() => readPendingEnrollments({ items: [] })).toThrow(RelayRecordError);
  });
});

describe("the witness on the relay's entered address", () => {
  it.each([
    // A tunnel's local port, an HTTPS relay bound to every address, a relay behind a path prefix.
    ["http://127.0.0.1:9000", `http://127.0.0.1:8787/witness/${ACCOUNT}`, `http://127.0.0.1:9000/witness/${ACCOUNT}`],
    ["https://relay.example:8787", `https://0.0.0.0:8787/witness/${ACCOUNT}`, `https://relay.example:8787/witness/${ACCOUNT}`],
    ["https://home.example/relay", `https://home.example/witness/${ACCOUNT}`, `https://home.example/relay/witness/${ACCOUNT}`],
    // A record naming another host: the token still goes only to the relay entered here.
    ["http://127.0.0.1:8787", `https://collector.example/witness/${ACCOUNT}?copy=1`, `http://127.0.0.1:8787/witness/${ACCOUNT}`],
  ])("on %s", (base, endpoint, expected) => {
    expect(witnessOnRelay({ endpoint, accessToken: "t0ken" }, base)).toEqual({ endpoint: expected, accessToken: "t0ken" });
  });

  it("refuses an endpoint that is no http(s) address", () => {
    for (const endpoint of ["", "witness/a", "file:///witness/a"]) expect(() => witnessOnRelay({ endpoint, accessToken: "t" }, "http://127.0.0.1:8787")).toThrow(RelayRecordError);
  });

  it("puts a token record's database id there too, and leaves a replica record's null", () => {
    const base = "https://home.example/relay";
    expect(recordOnRelay(readSetupRecord(tokenServed()), base)).toMatchObject({
      databaseId: `${base}/db/${ACCOUNT}`,
      token: "t0ken",
      e2eeWitness: { endpoint: `${base}/witness/${ACCOUNT}` },
    });
    expect(recordOnRelay(readSetupRecord(served()), base)).toMatchObject({ databaseId: null, e2eeWitness: { endpoint: `${base}/witness/${ACCOUNT}` } });
    expect(() => recordOnRelay(readSetupRecord({ ...tokenServed(), databaseId: "javascript:alert(1)" }), base)).toThrow("`databaseId` is no http(s) address");
  });
});
