// Turning on encrypted sync through the user's relay or the signed-in account's server, one at a time,
// as one state machine per window: the server's set-up record, the account's recovery key on this
// computer, then the account binding and the configuration: the encrypted replica, or with a record in
// mode "token" the sync loop on the server's change records as well. It runs at each start of the main
// window (the back end keeps the key rings in memory only) and again from Settings > Sync.

import type { ReplicaConfigurationProgress } from "../bindings";
import { userErrorText } from "../command-errors";
import type { SyncCommands } from "./commands";
import { AuthLostError } from "./cloud";
import { readAnswer, RelayError, type RelayCall } from "./relay";
import { readSetupRecord, recordOnRelay, SUPPORTED_MODES, type SetupRecord } from "./records";

export const DEFERRED_RETRY_MS = 30_000;

export const UNSUPPORTED_MODE = "This relay offers a sync mode this version does not support yet.";
export const LIBRARY_MISMATCH = "This library belongs to another account.";
const CANCELLED_TWICE = "Sync set-up was interrupted by another set-up twice. Try again.";
const DEFERRED = "rezavoviv_activity_deferred";
const CANCELLED = "rezavoviv_configuration_cancelled";
// The relay's log for this account is new and this library has nothing encrypted yet: the log is started
// only by a computer that holds the account's data, so the user is told how to get there.
const UNTRUSTED_FIRST_DEVICE = "E2EE freshness witness must be initialized from an existing trusted device";
const START_FROM_DATA =
  "Sync starts from a computer that holds your notes, and this library is still empty. " +
  "Make a session here first, or turn on sync on the computer that has your notes, then try again.";

/** Where sync's set-up record, enrollments and shared keys come from. */
export type SyncSource = "relay" | "account";

export type SyncServer =
  /** `base`: the relay's address of Settings > Sync; its token stays in the back end. */
  | { kind: "relay"; base: string; call: RelayCall }
  /** `accountUserId` is the signed-in account's user id. */
  | { kind: "account"; accountUserId: string; call: RelayCall };

export type SyncSetupState =
  | { kind: "idle" }
  | { kind: "no_relay" }
  /** Sync goes through the account, and no one is signed in. */
  | { kind: "signed_out" }
  /** The account's server refused the session after a refresh: the user is asked to sign in again. */
  | { kind: "auth_lost" }
  | { kind: "checking" }
  /** `keyId` is the recovery key's id when the failure came after it was found here. */
  | { kind: "failed"; message: string; record: SetupRecord | null; keyId: string | null }
  | { kind: "unsupported_mode" }
  /** No recovery key on this computer: create one, enter it, or get it from another computer. */
  | { kind: "needs_key"; record: SetupRecord }
  /** The key is here; `general.cloud_sync_enabled` is off. */
  | { kind: "off"; record: SetupRecord; keyId: string | null }
  /** The library is another account's: "Connect this library" or "Not now". */
  | { kind: "mismatch"; record: SetupRecord; keyId: string | null }
  | { kind: "declined"; record: SetupRecord; keyId: string | null }
  /** `progress` is the back end's last report of the configuration, null before its first. */
  | { kind: "configuring"; record: SetupRecord; keyId: string | null; progress: ReplicaConfigurationProgress | null }
  /** A capture or another activity runs: tried again later. */
  | { kind: "waiting"; record: SetupRecord; keyId: string | null }
  | { kind: "configured"; record: SetupRecord; keyId: string | null };

export interface SetupEnvironment {
  commands: Pick<SyncCommands, "identityStatus" | "bindAccount" | "connectLocalLibrary" | "configureReplica" | "configureToken" | "suspend" | "suspendForSignOut" | "suspendAfterAuthLoss">;
  /** The chosen source's server, or the source alone while its address, token or sign-in is missing. */
  readServer: () => Promise<SyncServer | { kind: "missing"; source: SyncSource }>;
  syncEnabled: () => Promise<boolean>;
  /** The workspace id of this library's binding (the back end's sync_state), or null when there is none. */
  libraryWorkspaceId: () => Promise<string | null>;
  /** Runs `run` after `ms`; answers a function that cancels it. */
  schedule: (run: () => void, ms: number) => () => void;
  /** Resolves once this window runs no capture, transcription or note generation announced to sync. */
  activitiesIdle: () => Promise<void>;
  /**
   * Gives the members of the shared workspaces this account manages their keys, before the
   * configuration; true when a key was put, so that the record (with this account's new grant) is read
   * again. Its failures are its own to show: the configuration follows anyway.
   */
  shareKeys: (record: SetupRecord, accountUserId: string) => Promise<boolean>;
  /** Follows the back end's progress reports of the replica configuration; answers the unlisten. */
  listenProgress: (handler: (progress: ReplicaConfigurationProgress) => void) => () => void;
  /**
   * A configuration the user asked for succeeded; `sinceMs` is when it began (ms since 1970). The
   * configuration at the window's start, which brings back sync set up before, is not reported.
   */
  onConfigured?: (sinceMs: number) => void;
  now?: () => number;
}

/** Check's origin: the window's start brings back what was set up before; anything else is the user's. */
export interface CheckOptions {
  atLaunch?: boolean;
}

const OTHER_ACCOUNT = "Your account's server gave the set-up of another account. Sign out and in again, then try again.";

export function errorSentence(error: unknown): string {
  if (error instanceof RelayError) return error.message;
  if (error === DEFERRED) return "Brevanto is recording or writing notes right now. Try again when that has finished.";
  if (error === CANCELLED) return CANCELLED_TWICE;
  if (error === UNTRUSTED_FIRST_DEVICE) return START_FROM_DATA;
  return userErrorText(error);
}

/** The server's set-up record as the configuration takes it; null for a mode this version does not run. */
async function readRecord(server: SyncServer): Promise<SetupRecord | null> {
  const read = readAnswer(await server.call("GET", "/sync/config"), readSetupRecord, server.call.wording);
  if (!SUPPORTED_MODES.includes(read.mode)) return null;
  // The relay's addresses are kept on the one the user entered (the account token goes there only).
  if (server.kind === "relay") return readAnswer(read, () => recordOnRelay(read, server.base), server.call.wording);
  // The account's server names where its witness and database are; the record must be the signed-in account's.
  const named = read.workspaceProjection?.accountUserId ?? read.workspaceId;
  if (named.trim().toLowerCase() !== server.accountUserId.trim().toLowerCase()) throw new RelayError(OTHER_ACCOUNT);
  return read;
}

export class SyncSetup {
  private current: SyncSetupState = { kind: "idle" };
  private readonly listeners = new Set<(state: SyncSetupState) => void>();
  private cancelRetry: (() => void) | null = null;
  // Each check or configuration takes a number; only the newest one's outcome is kept.
  private run = 0;
  // Whether the configuration of the current run is reported to `onConfigured`.
  private announce = false;

  constructor(private readonly env: SetupEnvironment) {}

  get state(): SyncSetupState {
    return this.current;
  }

  subscribe(listener: (state: SyncSetupState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(run: number, state: SyncSetupState): boolean {
    if (run !== this.run) return false;
    this.current = state;
    for (const listener of this.listeners) listener(state);
    return true;
  }

  private begin(): number {
    this.cancelRetry?.();
    this.cancelRetry = null;
    return ++this.run;
  }

  /** From the start: relay, set-up record, recovery key, then the configuration when sync is on. */
  async check(options: CheckOptions = {}): Promise<SyncSetupState> {
    const run = this.begin();
    this.announce = options.atLaunch !== true;
    let record: SetupRecord | null = null;
    let keyId: string | null = null;
    try {
      const server = await this.env.readServer();
      if (server.kind === "missing") {
        this.set(run, { kind: server.source === "relay" ? "no_relay" : "signed_out" });
        return this.current;
      }
      this.set(run, { kind: "checking" });
      const read = await readRecord(server);
      if (read === null) {
        this.set(run, { kind: "unsupported_mode" });
        return this.current;
      }
      record = read;
      const identity = await this.env.commands.identityStatus(record.workspaceId);
      if (!identity.configured) {
        this.set(run, { kind: "needs_key", record });
        return this.current;
      }
      keyId = identity.keyId;
      if (!(await this.env.syncEnabled())) {
        this.set(run, { kind: "off", record, keyId });
        return this.current;
      }
      // The shared workspaces' keys come first: the configuration needs this account's grant of each.
      if (server.kind === "account" && (await this.env.shareKeys(record, server.accountUserId))) {
        if (run !== this.run) return this.current;
        record = (await readRecord(server)) ?? record;
      }
      if (run !== this.run) return this.current;
      await this.configure(run, record, keyId);
    } catch (error) {
      if (error instanceof AuthLostError) this.set(run, { kind: "auth_lost" });
      else this.set(run, { kind: "failed", message: errorSentence(error), record, keyId });
    }
    return this.current;
  }

  /**
   * The account's server refused the session: whatever ran gives way to the request to sign in, and
   * sync stops until the user signs in again. Answers once the back end has stopped it.
   */
  async authLost(): Promise<void> {
    if (this.current.kind === "auth_lost") return;
    this.set(this.begin(), { kind: "auth_lost" });
    await this.env.commands.suspendAfterAuthLoss();
  }

  /** The account is signing out: sync through it stops before the session goes. */
  async signingOut(): Promise<void> {
    this.set(this.begin(), { kind: "signed_out" });
    await this.env.commands.suspendForSignOut();
  }

  /**
   * "Sync this library" switched off: a running or starting loop stops at once. A failure leaves the
   * state as it was and is answered (as a sentence) to the caller.
   */
  async switchOff(): Promise<void> {
    const state = this.current;
    if (state.kind !== "configured" && state.kind !== "configuring" && state.kind !== "waiting") return;
    const run = this.begin();
    try {
      await this.env.commands.suspend();
    } catch (error) {
      this.set(run, state);
      throw new RelayError(errorSentence(error));
    }
    this.set(run, { kind: "off", record: state.record, keyId: state.keyId });
  }

  private async configure(run: number, record: SetupRecord, keyId: string | null, cancelledBefore = false): Promise<void> {
    const since = this.env.now?.() ?? Date.now();
    if (!this.set(run, { kind: "configuring", record, keyId, progress: null })) return;
    // Kept in the state, so a page shown again later finds the last report.
    const unlisten = this.env.listenProgress((progress) => {
      if (this.current.kind === "configuring") this.set(run, { kind: "configuring", record, keyId, progress });
    });
    try {
      await this.configureReplica(run, record, keyId, cancelledBefore);
    } finally {
      unlisten();
    }
    if (run === this.run && this.current.kind === "configured" && this.announce) {
      this.announce = false;
      this.env.onConfigured?.(since);
    }
  }

  private async configureReplica(run: number, record: SetupRecord, keyId: string | null, cancelledBefore: boolean): Promise<void> {
    try {
      if (!(await this.env.commands.bindAccount(record.workspaceId))) {
        this.set(run, { kind: "mismatch", record, keyId });
        return;
      }
      const input = {
        workspaceId: record.workspaceId,
        e2eeWitness: record.e2eeWitness!,
        workspaceProjection: record.workspaceProjection,
        workspaceKeyGrants: record.workspaceKeyGrants,
      };
      // The reader gives a record in mode "token" its database id and token.
      const answer =
        record.mode === "token"
          ? await this.env.commands.configureToken({ ...input, databaseId: record.databaseId!, token: record.token! })
          : await this.env.commands.configureReplica(input);
      this.set(run, { kind: answer === "account_mismatch" ? "mismatch" : "configured", record, keyId });
    } catch (error) {
      if (error === CANCELLED && !cancelledBefore) return this.configure(run, record, keyId, true);
      if (error === DEFERRED) {
        // Tried again once the activity this window runs has ended, and not before 30 s have passed.
        if (this.set(run, { kind: "waiting", record, keyId })) {
          this.cancelRetry = this.env.schedule(() => {
            this.cancelRetry = null;
            if (run !== this.run) return;
            void this.env
              .activitiesIdle()
              .then(async () => {
                if (run !== this.run) return;
                // The switch may have been turned off while the retry waited.
                if (await this.env.syncEnabled()) void this.configure(run, record, keyId);
                else this.set(run, { kind: "off", record, keyId });
              })
              .catch((failure: unknown) => this.set(run, { kind: "failed", message: errorSentence(failure), record, keyId }));
          }, DEFERRED_RETRY_MS);
        }
        return;
      }
      this.set(run, { kind: "failed", message: errorSentence(error), record, keyId });
    }
  }

  /** "Connect this library": the library joins the account, then the configuration runs again. */
  async connectLibrary(): Promise<void> {
    const state = this.current;
    if (state.kind !== "mismatch") return;
    const run = this.begin();
    this.announce = true;
    const { record, keyId } = state;
    this.set(run, { kind: "configuring", record, keyId, progress: null });
    try {
      const library = await this.env.libraryWorkspaceId();
      if (library === null) throw new RelayError("This library has no workspace to connect yet. Try again in a moment.");
      await this.env.commands.connectLocalLibrary(record.workspaceId, library);
    } catch (error) {
      this.set(run, { kind: "failed", message: errorSentence(error), record, keyId });
      return;
    }
    await this.configure(run, record, keyId);
  }

  /** "Not now": sync stays off for this library. */
  notNow(): void {
    const state = this.current;
    if (state.kind !== "mismatch") return;
    this.set(this.begin(), { kind: "declined", record: state.record, keyId: state.keyId });
  }

  /** Stops a retry that is waiting; a check under way keeps its outcome from being shown. */
  dispose(): void {
    this.begin();
  }
}
