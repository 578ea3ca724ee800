// Holds the app's pages back until the database is ready: shows the start-up phase and migration
// progress while it starts, and the reason when it fails.

import { useEffect, useState, type ReactNode } from "react";
import { dbCommands, type StartupPhase, type StartupStatus } from "../bindings";
import { BridgeConnectionError } from "../bridge";
import { ConnectionStatus } from "./ConnectionStatus";

export const STARTUP_POLL_MS = 150;

const PHASE_TEXT: Record<StartupPhase, string> = {
  preparing_database: "Opening your library…",
  migrating_database: "Updating your library…",
  importing_legacy_data: "Importing earlier notes…",
  configuring_rezavoviv: "Setting up sync…",
  ready: "Ready",
  failed: "Brevanto could not open your library",
};

type GateState = { kind: "starting"; status: StartupStatus | null } | { kind: "ready" } | { kind: "failed"; message: string };

function describeError(error: unknown): string {
  if (error instanceof BridgeConnectionError) return error.message;
  return typeof error === "string" ? error : error instanceof Error ? error.message : JSON.stringify(error);
}

export function StartupGate({ children }: { children: ReactNode }) {
  const [state, setState] = useState<GateState>({ kind: "starting", status: null });

  useEffect(() => {
    let active = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const fail = (error: unknown) => active && setState({ kind: "failed", message: describeError(error) });
    const poll = () => {
      dbCommands.getStartupStatus().then((status) => {
        if (!active) return;
        if (status.phase === "ready") return setState({ kind: "ready" });
        if (status.phase === "failed") {
          // The reason is the text the wait rejects with.
          dbCommands.waitUntilReady().then(
            () => active && setState({ kind: "ready" }),
            fail,
          );
          return;
        }
        setState({ kind: "starting", status });
        timer = setTimeout(poll, STARTUP_POLL_MS);
      }, fail);
    };
    poll();
    return () => {
      active = false;
      clearTimeout(timer);
    };
  }, []);

  if (state.kind === "ready") return <>{children}</>;
  if (state.kind === "failed")
    return (
      <main className="startup" aria-live="assertive">
        <div className="startup-card" role="alert" data-startup="failed">
          <h1>{PHASE_TEXT.failed}</h1>
          <p className="startup-error">{state.message}</p>
          <p className="muted">
            Quit Brevanto and start it again. If this keeps happening, your library may have been written by a newer
            version of Brevanto: update the app, or restore a backup.
          </p>
        </div>
        <ConnectionStatus />
      </main>
    );
  const status = state.status;
  const migrating = status?.phase === "migrating_database" && status.migrationTotal;
  return (
    <main className="startup" aria-busy="true">
      <div className="startup-card" data-startup="starting">
        <div className="spinner" aria-hidden="true" />
        <h1>{status ? PHASE_TEXT[status.phase] : "Starting Brevanto…"}</h1>
        {migrating ? (
          <>
            <progress max={status.migrationTotal ?? 1} value={status.migrationCurrent ?? 0} />
            <p className="muted">
              Step {status.migrationCurrent ?? 0} of {status.migrationTotal}
            </p>
          </>
        ) : null}
      </div>
      <ConnectionStatus />
    </main>
  );
}
