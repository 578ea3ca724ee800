// The window's one app lock, over local-auth; the settings it reads are kept current by LockFollower.

import { useSyncExternalStore } from "react";
import { localAuthCommands } from "../bindings";
import { member, type SettingsDocument } from "../data/settings";
import { AppLock, type LockView } from "./app-lock";

let shared: AppLock | null = null;
let latestDocument: SettingsDocument = {};

export function setLockDocument(document: SettingsDocument): void {
  latestDocument = document;
}

export function appLock(): AppLock {
  shared ??= new AppLock({
    authenticate: localAuthCommands.authenticate,
    lockEnabled: () => member<boolean>(latestDocument, "general", "lock_app"),
  });
  return shared;
}

export function useAppLock(lock: AppLock = appLock()): LockView {
  return useSyncExternalStore(lock.subscribe, () => lock.state);
}
