// Provider keys in the secure store (plugin `store2`), one secret per provider kind and provider.
// A key never goes anywhere else: not into settings, SQL, addresses, the console or shown errors.

import { store2Commands } from "../bindings";
import { STT_SECRET_SCOPE } from "./providers";
import { describeCommandError } from "../command-errors";

export function readKey(scope: string, provider: string): Promise<string | null> {
  return store2Commands.getSecret(scope, provider);
}

/** Resolves with where the key went: "secret_service", "private_file" or "memory". */
export function storeKey(scope: string, provider: string, value: string): Promise<string> {
  return store2Commands.setSecret(scope, provider, value);
}

export function removeKey(scope: string, provider: string): Promise<unknown> {
  return store2Commands.deleteSecret(scope, provider);
}

export function readSttKey(provider: string): Promise<string | null> {
  return readKey(STT_SECRET_SCOPE, provider);
}

/** Said while a key is being saved: the keyring's own prompt to unlock it, or to create one where there
 * is none, may be waiting for the user, for as long as they take. */
export const WAITING_FOR_KEYRING = "Waiting for the keyring… Your desktop may be asking you to unlock it or to create one.";

/** The back end's words for a keyring that did not open (its prompt cancelled, its collection gone). */
const KEYRING_LOCKED = "The keyring did not open: ";

export function isKeyringLocked(error: unknown): boolean {
  return typeof error === "string" && error.startsWith(KEYRING_LOCKED);
}

/** From now on (and after restarts) keys go to private files in the app's data folder, not to the keyring. */
export function keepKeysInPrivateFile(): Promise<unknown> {
  return store2Commands.keepSecretsInPrivateFile();
}

/** An error of a call that carried a key, told without the key: the back end's text may quote arguments. */
export function keyError(action: string, error: unknown, key: string): string {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "unknown error";
  const told = key === "" ? text : text.split(key).join("[key]");
  // A locked keyring's words say what happened already.
  return isKeyringLocked(error) ? told : `${action}: ${describeCommandError(told)}`;
}
