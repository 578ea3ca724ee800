// The relay's answers, read strictly: members this page does not know are ignored, a member of the
// wrong JSON type refuses the whole answer. Nothing here trusts the relay beyond the shapes it reads.

import type {
  E2eeDeviceEnrollmentPackage,
  RezavovivE2eeWitness,
  RezavovivWorkspaceKeyGrant,
  RezavovivWorkspaceProjection,
  RezavovivWorkspaceProjectionEntry,
} from "../bindings";

/** An answer of the relay that is not what its route gives. */
export class RelayRecordError extends Error {}

type Json = Record<string, unknown>;

function object(value: unknown, what: string): Json {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new RelayRecordError(`${what} is not an object`);
  return value as Json;
}

function text(record: Json, key: string, what: string): string {
  const value = record[key];
  if (typeof value !== "string") throw new RelayRecordError(`${what}: \`${key}\` is not text`);
  return value;
}

/** The members `keys` of `record`, each of them text. */
function texts<K extends string>(record: Json, keys: readonly K[], what: string): Record<K, string> {
  return Object.fromEntries(keys.map((key) => [key, text(record, key, what)])) as Record<K, string>;
}

/** Absent and null both read as null. */
function optionalText(record: Json, key: string, what: string): string | null {
  return record[key] === undefined || record[key] === null ? null : text(record, key, what);
}

function flag(record: Json, key: string, what: string): boolean {
  const value = record[key];
  if (typeof value !== "boolean") throw new RelayRecordError(`${what}: \`${key}\` is not true or false`);
  return value;
}

function list(value: unknown, what: string): unknown[] {
  if (!Array.isArray(value)) throw new RelayRecordError(`${what} is not a list`);
  return value;
}

// The projection and witness settings as the configuration command takes them.
export type WorkspaceProjectionEntry = RezavovivWorkspaceProjectionEntry;
export type WorkspaceProjection = RezavovivWorkspaceProjection;

export type WitnessSettings = RezavovivE2eeWitness;

/** The modes this version configures; a record in another is read, so that its mode can be answered. */
export const SUPPORTED_MODES: readonly string[] = ["replica", "token"];

export interface SetupRecord {
  mode: string;
  /** In mode "token", where the sync loop sends and receives the changes (never empty there). */
  databaseId: string | null;
  /** In mode "token", the sync loop's access token (empty from the user's relay: the back end holds it). */
  token: string | null;
  workspaceId: string;
  workspaceProjection: WorkspaceProjection | null;
  workspaceKeyGrants: RezavovivWorkspaceKeyGrant[];
  /** Present in the modes this version configures (the reader refuses their records without it). */
  e2eeWitness: WitnessSettings | null;
}

/** `address`'s path on `base`; `what` names the member in the refusal of an address that is none. */
function pathOnRelay(address: string, base: string, what: string): string {
  try {
    const url = new URL(address);
    if (url.protocol !== "http:" && url.protocol !== "https:") throw new TypeError();
    return `${base}${url.pathname}`;
  } catch {
    throw new RelayRecordError(`${what} is no http(s) address`);
  }
}

/**
 * The witness settings with the endpoint's path put on the relay address the user entered. The access
 * token is the account's token, so it goes to that relay only; and a relay reached through a tunnel
 * names its own port in the record, not the one this computer reaches it on.
 */
export function witnessOnRelay(witness: WitnessSettings, base: string): WitnessSettings {
  return { ...witness, endpoint: pathOnRelay(witness.endpoint, base, "e2eeWitness: `endpoint`") };
}

/**
 * The record with every address the relay names put on the address the user entered: the witness, and
 * in mode "token" the database id, which the sync loop reaches with the same account token.
 */
export function recordOnRelay(record: SetupRecord, base: string): SetupRecord {
  return {
    ...record,
    e2eeWitness: record.e2eeWitness && witnessOnRelay(record.e2eeWitness, base),
    databaseId: record.mode === "token" && record.databaseId !== null ? pathOnRelay(record.databaseId, base, "the set-up record: `databaseId`") : record.databaseId,
  };
}

const ENTRY_FIELDS = ["id", "ownerUserId", "kind", "name", "membershipId", "role", "membershipCreatedAt", "membershipUpdatedAt", "createdAt", "updatedAt"] as const;

function projection(value: unknown): WorkspaceProjection | null {
  if (value === undefined || value === null) return null;
  const what = "workspaceProjection";
  const record = object(value, what);
  return {
    accountUserId: text(record, "accountUserId", what),
    personalWorkspaceId: text(record, "personalWorkspaceId", what),
    workspaces: list(record.workspaces, `${what}.workspaces`).map((item, index) => {
      const entryWhat = `${what}.workspaces[${index}]`;
      return texts(object(item, entryWhat), ENTRY_FIELDS, entryWhat);
    }),
  };
}

function grants(value: unknown): RezavovivWorkspaceKeyGrant[] {
  if (value === undefined || value === null) return [];
  return list(value, "workspaceKeyGrants").map((item, index) => {
    const what = `workspaceKeyGrants[${index}]`;
    const grant = object(item, what);
    return { ...texts(grant, ["workspaceId", "keyId", "ephemeralPublicKey", "nonce", "ciphertext"], what), isActive: flag(grant, "isActive", what) };
  });
}

/** The set-up record of `GET /sync/config`. */
export function readSetupRecord(value: unknown): SetupRecord {
  const what = "the set-up record";
  const record = object(value, what);
  const mode = text(record, "mode", what);
  const witnessValue = record.e2eeWitness;
  let e2eeWitness: WitnessSettings | null = null;
  if (witnessValue !== undefined && witnessValue !== null) {
    const witness = object(witnessValue, "e2eeWitness");
    e2eeWitness = texts(witness, ["endpoint", "accessToken"], "e2eeWitness");
  } else if (SUPPORTED_MODES.includes(mode)) {
    throw new RelayRecordError(`${what}: \`e2eeWitness\` is missing`);
  }
  const workspaceId = text(record, "workspaceId", what);
  if (workspaceId.trim() === "") throw new RelayRecordError(`${what}: \`workspaceId\` is empty`);
  const databaseId = optionalText(record, "databaseId", what);
  const token = optionalText(record, "token", what);
  if (mode === "token") {
    if (databaseId === null || databaseId.trim() === "") throw new RelayRecordError(`${what}: \`databaseId\` is missing`);
    // Empty is the relay's own token, which the back end cut out of its answer and adds again.
    if (token === null || (token !== "" && token.trim() === "")) throw new RelayRecordError(`${what}: \`token\` is missing`);
  }
  return {
    mode,
    databaseId,
    token,
    workspaceId,
    workspaceProjection: projection(record.workspaceProjection),
    workspaceKeyGrants: grants(record.workspaceKeyGrants),
    e2eeWitness,
  };
}

export type EnrollmentStatus = "pending" | "sealed" | "consumed";

export interface EnrollmentRequest {
  requestId: string;
  expiresAt: string;
  status: EnrollmentStatus;
  /** Only while sealed. */
  package: E2eeDeviceEnrollmentPackage | null;
}

const STATUSES: readonly string[] = ["pending", "sealed", "consumed"];

/** One enrollment request as its create, read, seal and consume routes answer it. */
export function readEnrollment(value: unknown): EnrollmentRequest {
  const what = "the enrollment request";
  const record = object(value, what);
  const status = text(record, "status", what);
  if (!STATUSES.includes(status)) throw new RelayRecordError(`${what}: unknown status "${status}"`);
  const expiresAt = text(record, "expiresAt", what);
  if (Number.isNaN(Date.parse(expiresAt))) throw new RelayRecordError(`${what}: \`expiresAt\` is no time`);
  let sealed: E2eeDeviceEnrollmentPackage | null = null;
  if (record.package !== undefined && record.package !== null) {
    sealed = texts(object(record.package, "package"), ["ephemeralPublicKey", "nonce", "ciphertext"], "package");
  }
  if (status === "sealed" && sealed === null) throw new RelayRecordError(`${what}: sealed without its package`);
  return { requestId: text(record, "requestId", what), expiresAt, status: status as EnrollmentStatus, package: sealed };
}

export interface PendingEnrollment {
  requestId: string;
  publicKey: string;
  createdAt: string;
  expiresAt: string;
}

/** The list of `GET /sync/e2ee/device-enrollments?status=pending`. */
export function readPendingEnrollments(value: unknown): PendingEnrollment[] {
  return list(value, "the pending requests").map((item, index) => {
    const what = `pending request ${index + 1}`;
    return texts(object(item, what), ["requestId", "publicKey", "createdAt", "expiresAt"], what);
  });
}
