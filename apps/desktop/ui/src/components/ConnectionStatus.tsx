import { useEffect } from "react";
import { invoke, type ConnectionState } from "../bridge";
import { useConnectionState } from "../connection";

// An app command every build answers at once: a call when the line is first shown, whose answer (a
// refusal included) or failure the bridge's state takes in like any other.
const PROBE_COMMAND = "is_app_store_build";

const TEXT: Record<ConnectionState, string> = {
  connecting: "Connecting…",
  connected: "Connected",
  disconnected: "Disconnected — changes are not saved",
  failed: "Cannot reach Brevanto. Restart the app.",
};

/** Whether the page is served by the headless mode (a browser tab), which a restarted app gives a new address. */
export function inBrowserTab(): boolean {
  return (globalThis as { __BREVANTO_BRIDGE__?: unknown }).__BREVANTO_BRIDGE__ === undefined;
}

/** A small line that says whether the page reaches the back end, as the bridge sees it. */
export function ConnectionStatus() {
  const state = useConnectionState();
  useEffect(() => {
    invoke(PROBE_COMMAND).catch(() => {});
  }, []);
  return (
    <div className="status" data-state={state} role="status">
      <p className="status-line">
        <span className="status-dot" aria-hidden="true" />
        {TEXT[state]}
      </p>
      {state === "disconnected" && (
        <p className="status-hint">
          {inBrowserTab()
            ? "What you typed is kept in this tab. If Brevanto was restarted, open the address it printed in this tab to save it."
            : "What you typed is kept and saved when Brevanto answers again."}
        </p>
      )}
    </div>
  );
}
