// The page's connection to the back end as React state: what the status line shows, and what decides
// whether the editors take typing (nothing typed is saved while the back end cannot answer).

import { useSyncExternalStore } from "react";
import { defaultBridge, type ConnectionState } from "./bridge";

export function useConnectionState(): ConnectionState {
  const bridge = defaultBridge();
  return useSyncExternalStore(
    (changed) => bridge.onStateChange(changed),
    () => bridge.state,
  );
}

/** Whether what the user types now can be saved: the back end answers (or has not been lost yet). */
export function canSave(state: ConnectionState): boolean {
  return state === "connected" || state === "connecting";
}
