// The main window's sync set-up: the relay address in the settings document (`sync.relay_url`), the
// account token in the secure store (scope "sync"), and the one SyncSetup the window and its Settings
// section share.

import { execute } from "../data/db";
import { readKey, storeKey } from "../data/secrets";
import { bridgeSettings, member, normalizeDocument, saveSection } from "../data/settings";
import { bridgeSyncCommands } from "./commands";
import { relayBase, relayCaller, type RelayConnection } from "./relay";
import { SyncSetup, type SetupEnvironment } from "./setup";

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

/** The workspace id of this library's binding, as the database keeps it. */
export async function libraryWorkspaceId(): Promise<string | null> {
  const rows = await execute<{ value_json: unknown }>("SELECT value_json FROM app_settings WHERE id = 'rezavoviv_workspace_binding'");
  const text = rows[0]?.value_json;
  if (typeof text !== "string") return null;
  try {
    const binding: unknown = JSON.parse(text);
    const id = typeof binding === "object" && binding !== null ? (binding as { workspace_id?: unknown }).workspace_id : undefined;
    return typeof id === "string" && id.trim() !== "" ? id : null;
  } catch {
    return null;
  }
}

export const windowSetupEnvironment: SetupEnvironment = {
  commands: bridgeSyncCommands,
  readConnection: relayConnection,
  relayFor: (connection) => relayCaller(connection),
  syncEnabled: async () => member<boolean>(normalizeDocument(await bridgeSettings.load()), "general", "cloud_sync_enabled"),
  libraryWorkspaceId,
  schedule: (run, ms) => {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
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
      if (state.kind === "failed") console.warn("[rezavoviv] sync did not start:", state.message);
    });
  return () => undefined;
}
