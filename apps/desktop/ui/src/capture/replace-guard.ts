// Before a capture starts on a session that already has a recording, the user is told that recording
// again replaces it, and the capture waits for their answer.

import { useState } from "react";
import { fsSyncCommands } from "../bindings";
import { userErrorText } from "../command-errors";

export const REPLACE_RECORDING_WARNING = "This session already has a recording. Recording again replaces it.";

export type StartOptions = { audioOnly?: boolean };

/** `request(options)` starts at once when the session has no recording, else holds the start until
 * `confirm()` (or drops it on `cancel()`). A presence check that fails lets the start go ahead. */
export function useReplaceGuard(sessionId: string, start: (options: StartOptions) => void, exists: (sessionId: string) => Promise<boolean> = fsSyncCommands.audioExist) {
  const [held, setHeld] = useState<StartOptions | null>(null);
  const request = async (options: StartOptions = {}) => {
    const present = await exists(sessionId).catch((reason: unknown) => {
      console.warn("audio_exist_failed", userErrorText(reason));
      return false;
    });
    if (present) setHeld(options);
    else start(options);
  };
  return {
    held: held !== null,
    request,
    confirm: () => {
      const options = held;
      setHeld(null);
      if (options) start(options);
    },
    cancel: () => setHeld(null),
  };
}
