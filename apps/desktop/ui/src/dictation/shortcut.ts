// The dictation shortcut as registered with the shortcut plugin: the follower registers the setting's
// while dictation is on; Settings registers a new one when it is applied, and the follower then finds
// it registered already.

import { shortcutCommands } from "../bindings";

let registered: string | null = null;

/** Registers `shortcut` (null clears it) unless it is what is registered. */
export async function configureDictationShortcut(shortcut: string | null): Promise<void> {
  if (shortcut === registered) return;
  try {
    await shortcutCommands.configure(shortcut);
    registered = shortcut;
  } catch (error) {
    // A refused registration has let the one before go.
    registered = null;
    throw error;
  }
}

/**
 * Settings' Apply: checked, and registered when dictation is on; rejects with the plugin's sentence,
 * the shortcut registered before taken back.
 */
export async function applyDictationShortcut(shortcut: string, enabled: boolean): Promise<void> {
  if (!enabled) {
    await shortcutCommands.validate(shortcut);
    return;
  }
  const before = registered;
  try {
    await configureDictationShortcut(shortcut);
  } catch (error) {
    if (before !== null) await configureDictationShortcut(before).catch(() => undefined);
    throw error;
  }
}

/** At exit the shortcut goes back to the desktop. */
export async function clearDictationShortcut(): Promise<void> {
  registered = null;
  await shortcutCommands.configure(null);
}
