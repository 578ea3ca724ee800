import { useEffect, useState } from "react";
import { BridgeConnectionError, invoke } from "../bridge";

// An app command every build answers at once. Any answer from the back end, a refusal included,
// shows that the page reaches it; only a connection error does not.
const PROBE_COMMAND = "is_app_store_build";

type State = "connecting" | "connected" | "failed";

const TEXT: Record<State, string> = {
  connecting: "Connecting…",
  connected: "Connected",
  failed: "Cannot reach Brevanto. Restart the app.",
};

/** A small line that says whether the page reaches the back end. */
export function ConnectionStatus() {
  const [state, setState] = useState<State>("connecting");
  useEffect(() => {
    let current = true;
    invoke(PROBE_COMMAND).then(
      () => current && setState("connected"),
      (error: unknown) => current && setState(error instanceof BridgeConnectionError ? "failed" : "connected"),
    );
    return () => {
      current = false;
    };
  }, []);
  return (
    <p className="status" data-state={state} role="status">
      <span className="status-dot" aria-hidden="true" />
      {TEXT[state]}
    </p>
  );
}
