// The main window's sync set-up: the relay address in the settings document (`sync.relay_url`), the
// account token in the secure store (scope "sync"), and the one SyncSetup the window and its Settings
// section share.

import { boundWorkspaceId, forgetBoundWorkspace } from "../data/workspace";
import { readKey, storeKey } from "../data/secrets";
import { bridgeSettings, member, normalizeDocument, saveSection } from "../data/settings";
import { dbEvents } from "../bindings";
import { bridgeSyncCommands } from "./commands";
import { relayBase, relayCaller, type RelayConnection } from "./relay";
import { SyncSetup, type SetupEnvironment } from "./setup";
import { syncLog } from "./diagnostics";
import { syncActivitiesIdle } from "./activity";

export const SYNC_SECRET_SCOPE = "sync";
export const RELAY_TOKEN_KEY = "relay_token";

export async function relayConnection(): Promise<RelayConnection | null> {
  const document = normalizeDocument(await bridgeSettings.load());
  const base = relayBase(member<string>(document, "sync", "relay_url"));
  if (base === null) return null;
  const token = (await readKey(SYNC_SECRET_SCOPE, RELAY_TOKEN_KEY))?.trim() ?? "";
  return token === "" ? null : { base, token };
}

/** Keeps the address in the settings and the token (when one is given) in the secure store. */
export async function saveRelay(base: string, token: string): Promise<void> {
  if (token !== "") await storeKey(SYNC_SECRET_SCOPE, RELAY_TOKEN_KEY, token);
  await saveSection("sync", { relay_url: base });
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
};

export const windowSetupEnvironment: SetupEnvironment = {
  commands,
  readConnection: relayConnection,
  relayFor: (connection) => relayCaller(connection),
  syncEnabled: async () => member<boolean>(normalizeDocument(await bridgeSettings.load()), "general", "cloud_sync_enabled"),
  libraryWorkspaceId,
  schedule: (run, ms) => {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
  activitiesIdle: syncActivitiesIdle,
  listenProgress: (handler) => dbEvents.replicaConfigurationProgress((event) => handler(event.payload)),
};

let shared: SyncSetup | null = null;

export function syncSetup(): SyncSetup {
  shared ??= new SyncSetup(windowSetupEnvironment);
  return shared;
}

/** At the start of the main window: sync comes up again when it is set up and switched on. */
export function startSyncAtLaunch(): () => void {
  void syncSetup()
    .check()
    .then((state) => {
      if (state.kind === "failed") syncLog.warn("sync did not start", state.message);
    });
  return () => undefined;
}
