// The main window's sync set-up: the source in the settings document (`sync.source`: "relay" or
// "account"), for the relay its address and account token (kept together by the back end, which alone
// holds the token), for the account the signed-in session; and the one SyncSetup the window and its
// Settings section share.

import { boundWorkspaceId, forgetBoundWorkspace } from "../data/workspace";
import { announceStoredSettings, bridgeSettings, member, normalizeDocument } from "../data/settings";
import { authCommands, dbCommands, dbEvents, notificationCommands, type RelaySetup } from "../bindings";
import { syncCompleteNotice } from "../notifications/compose";
import { FirstSyncWatch } from "./first-sync";
import { readSyncStatus } from "./status";
import { bridgeSyncCommands } from "./commands";
import { beforeSignOut, onAccountChange, refreshSession } from "../account/account";
import { serviceBases, sessionStoreKey } from "../account/services";
import { readSession } from "../account/token-request";
import { accountCaller } from "./cloud";
import { relayThroughBackEnd, type RelayCall } from "./relay";
import { errorSentence, SyncSetup, type SetupEnvironment, type SyncServer, type SyncSource } from "./setup";
import type { SetupRecord } from "./records";
import { managedWorkspaces, provisionWorkspaceKeys, type KeyCommands, type KeyProgress } from "./workspace-keys";
import { syncLog } from "./diagnostics";
import { syncActivitiesIdle } from "./activity";

/** The relay of Settings > Sync: its address, and whether its account token is stored for it. */
export function relaySetup(): Promise<RelaySetup> {
  return dbCommands.getRelaySetup();
}

/** The relay's address, or null while it or its token is missing. */
export async function relayAddress(): Promise<string | null> {
  const setup = await relaySetup();
  return setup.address !== "" && setup.tokenStored ? setup.address : null;
}

export async function syncSource(): Promise<SyncSource> {
  return member<string>(normalizeDocument(await bridgeSettings.load()), "sync", "source") === "account" ? "account" : "relay";
}

/** The signed-in account's server, or null while no one is signed in. */
export async function accountServer(): Promise<{ accountUserId: string; call: RelayCall } | null> {
  const [bases, info] = await Promise.all([serviceBases(), authCommands.getAccountInfo()]);
  if (info === null || info.userId === null || info.userId === "") return null;
  const key = sessionStoreKey(bases.sign_in_base);
  const call = accountCaller({
    base: bases.cloud_api_base,
    accessToken: async () => readSession(await authCommands.getItem(key))?.access_token ?? null,
    refresh: refreshSession,
    onAuthLost: () => void syncSetup().authLost().catch((error: unknown) => syncLog.warn("sync did not stop after the sign-in was lost", errorSentence(error))),
  });
  return { accountUserId: info.userId, call };
}

/** The chosen source's server, or what is missing for it. */
export async function readSyncServer(): Promise<SyncServer | { kind: "missing"; source: SyncSource }> {
  const source = await syncSource();
  if (source === "account") {
    const account = await accountServer();
    return account === null ? { kind: "missing", source } : { kind: "account", ...account };
  }
  const base = await relayAddress();
  return base === null ? { kind: "missing", source } : { kind: "relay", base, call: relayThroughBackEnd() };
}

/**
 * The source chosen in Settings > Sync, kept by the back end, which asks the user to confirm a move of
 * sync outside the page (its dialog, or in the browser the terminal Brevanto runs in); the set-up starts
 * again from it.
 */
export async function saveSyncSource(source: SyncSource): Promise<void> {
  await dbCommands.setSyncSource(source);
  await announceStoredSettings();
}

/**
 * Keeps the address and the token together in the back end; an empty token keeps the one stored for
 * this same address. The first relay, another address and another token are confirmed by the user
 * outside the page, as for the source.
 */
export async function saveRelay(base: string, token: string): Promise<RelaySetup> {
  const setup = await dbCommands.setUpRelay(base, token);
  await announceStoredSettings();
  return setup;
}

/** The binding's workspace id as the database has it now ('' from the reader means none yet). */
async function libraryWorkspaceId(): Promise<string | null> {
  forgetBoundWorkspace();
  const id = await boundWorkspaceId();
  return id === "" ? null : id;
}

// Binding, connecting and configuring can each give the library its workspace or another one: the rows
// created afterwards read it again.
const commands: SetupEnvironment["commands"] = {
  ...bridgeSyncCommands,
  bindAccount: (account) => bridgeSyncCommands.bindAccount(account).finally(forgetBoundWorkspace),
  connectLocalLibrary: (account, library) => bridgeSyncCommands.connectLocalLibrary(account, library).finally(forgetBoundWorkspace),
  configureReplica: (input) => bridgeSyncCommands.configureReplica(input).finally(forgetBoundWorkspace),
  configureToken: (input) => bridgeSyncCommands.configureToken(input).finally(forgetBoundWorkspace),
};

const schedule = (run: () => void, ms: number) => {
  const timer = setTimeout(run, ms);
  return () => clearTimeout(timer);
};

/** The first completed sync after a set-up, announced under `notification.rezavoviv_complete`. */
const firstSync = new FirstSyncWatch({
  readStatus: async () => readSyncStatus(await bridgeSyncCommands.status()),
  schedule,
  announce: async (sinceMs) => {
    const notice = syncCompleteNotice(normalizeDocument(await bridgeSettings.load()), String(sinceMs));
    if (notice) await notificationCommands.showNotification(notice);
  },
});

export const windowSetupEnvironment: SetupEnvironment = {
  commands,
  readServer: readSyncServer,
  shareKeys: (record, account) => shareWorkspaceKeys(record, account),
  syncEnabled: async () => member<boolean>(normalizeDocument(await bridgeSettings.load()), "general", "cloud_sync_enabled"),
  libraryWorkspaceId,
  schedule,
  onConfigured: (sinceMs) => firstSync.arm(sinceMs),
  activitiesIdle: syncActivitiesIdle,
  listenProgress: (handler) => dbEvents.replicaConfigurationProgress((event) => handler(event.payload)),
};

let shared: SyncSetup | null = null;

export function syncSetup(): SyncSetup {
  if (shared === null) {
    shared = new SyncSetup(windowSetupEnvironment);
    shared.subscribe((state) => {
      if (state.kind !== "configured") firstSync.stop();
    });
  }
  return shared;
}

let keyProgress: KeyProgress = { kind: "idle" };
const keyListeners = new Set<(progress: KeyProgress) => void>();
let keyRun = 0;

function setKeyProgress(run: number, progress: KeyProgress): void {
  if (run !== keyRun) return;
  keyProgress = progress;
  for (const listener of keyListeners) listener(progress);
}

export function workspaceKeyProgress(): KeyProgress {
  return keyProgress;
}

export function onWorkspaceKeyProgress(listener: (progress: KeyProgress) => void): () => void {
  keyListeners.add(listener);
  return () => keyListeners.delete(listener);
}

const keyCommands: KeyCommands = { share: dbCommands.shareWorkspaceE2eeKey };

/** Gives the members of the shared workspaces this account manages their keys; true when one was put. */
async function shareWorkspaceKeys(record: SetupRecord, accountUserId: string): Promise<boolean> {
  const run = ++keyRun;
  if (managedWorkspaces(record).length === 0) {
    setKeyProgress(run, { kind: "idle" });
    return false;
  }
  const outcome = await provisionWorkspaceKeys(record, accountUserId, keyCommands, (progress) => setKeyProgress(run, progress), errorSentence);
  if (outcome.kind === "failed") syncLog.warn("the shared workspaces' keys were not all given", outcome.message);
  return outcome.kind !== "idle" && outcome.kind !== "running" && outcome.updated > 0;
}

/**
 * At the start of the main window: sync comes up again when it is set up and switched on; with the
 * account as its source, again after each sign-in and sign-out.
 */
export function startSyncAtLaunch(): () => void {
  const start = (atLaunch: boolean) =>
    void syncSetup()
      .check({ atLaunch })
      .then((state) => {
        if (state.kind === "failed") syncLog.warn("sync did not start", state.message);
      });
  start(true);
  // A sign-in after the account's authorisation was lost, or while sync waited for one, starts again.
  const stop = onAccountChange((account) => {
    const waiting = syncSetup().state.kind;
    if (account.status === "signed-in" && (waiting === "auth_lost" || waiting === "signed_out")) start(false);
  });
  // Sync through the account stops before its session is forgotten.
  const stopSignOut = beforeSignOut(async () => {
    if ((await syncSource()) === "account") await syncSetup().signingOut();
  });
  return () => {
    stop();
    stopSignOut();
  };
}
