// Holds the app's pages back until the database is ready: shows the start-up phase and migration
// progress while it starts (and a full disk it waits on), and the reason when it fails. Once the pages
// show, it asks until the library check after start has ended: a library found damaged replaces them
// with what the user can do; "Keep reading" brings them back under a line that says nothing is saved.
// What start-up did to the library's files (a permission given back, a log set aside) is said above
// the pages until the user dismisses it.

import { useEffect, useState, type ReactNode } from "react";
import { dbCommands, type LibraryProblem, type StartupPhase, type StartupStatus } from "../bindings";
import { BridgeConnectionError } from "../bridge";
import { userErrorText } from "../command-errors";
import { ConnectionStatus } from "./ConnectionStatus";
import { FILE_CHOICE_KINDS, LibraryProblemAdvice, PROBLEM_HEADING } from "./LibraryProblemCard";

export const STARTUP_POLL_MS = 150;
/** How often the pages ask whether the library check after start has ended. */
export const LIBRARY_CHECK_POLL_MS = 1000;

const PHASE_TEXT: Record<StartupPhase, string> = {
  preparing_database: "Opening your library…",
  migrating_database: "Updating your library…",
  importing_legacy_data: "Importing earlier notes…",
  configuring_rezavoviv: "Setting up sync…",
  ready: "Ready",
  failed: "Brevanto could not open your library",
};

type GateState =
  | { kind: "starting"; status: StartupStatus | null }
  | { kind: "ready"; problem: LibraryProblem | null; notices: string[] }
  | { kind: "failed"; message: string; problem: LibraryProblem | null; notices: string[] };

/** The lines start-up left for the user, each once, until dismissed. */
function StartupNotices({ notices }: { notices: string[] }) {
  const [dismissed, setDismissed] = useState(false);
  if (dismissed || notices.length === 0) return null;
  return (
    <div className="startup-notices" role="status">
      {notices.map((notice) => (
        <p key={notice}>{notice}</p>
      ))}
      <button type="button" className="button" onClick={() => setDismissed(true)}>
        Dismiss
      </button>
    </div>
  );
}

/** The failure in the user's words: never a database's code. */
function describeError(error: unknown): string {
  if (error instanceof BridgeConnectionError) return error.message;
  return userErrorText(error);
}

export function StartupGate({ children }: { children: ReactNode }) {
  const [state, setState] = useState<GateState>({ kind: "starting", status: null });
  const [keptReading, setKeptReading] = useState(false);

  useEffect(() => {
    let active = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const fail = (error: unknown, problem: LibraryProblem | null = null, notices: string[] = []) =>
      active && setState({ kind: "failed", message: describeError(error), problem, notices });
    const poll = () => {
      dbCommands.getStartupStatus().then((status) => {
        if (!active) return;
        if (status.phase === "ready") {
          setState({ kind: "ready", problem: status.problem, notices: status.notices });
          // Until the check has ended; a failed ask stops asking (the pages tell a lost connection).
          if (!status.libraryChecked) timer = setTimeout(poll, LIBRARY_CHECK_POLL_MS);
          return;
        }
        if (status.phase === "failed") {
          // The reason is the text the wait rejects with.
          dbCommands.waitUntilReady().then(
            () => active && setState({ kind: "ready", problem: status.problem, notices: status.notices }),
            (error: unknown) => fail(error, status.problem, status.notices),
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

  if (state.kind === "ready" && state.problem?.kind === "damaged" && !keptReading)
    return (
      <main className="startup" aria-live="assertive">
        <StartupNotices notices={state.notices} />
        <div className="startup-card library-problem" role="alert" data-startup="failed">
          <h1>{PROBLEM_HEADING.damaged}</h1>
          <LibraryProblemAdvice problem={state.problem} onKeepReading={() => setKeptReading(true)} />
        </div>
        <ConnectionStatus />
      </main>
    );
  if (state.kind === "ready")
    return (
      <>
        <StartupNotices notices={state.notices} />
        {state.problem?.kind === "damaged" && (
          <p className="library-damaged-line" role="alert">
            Your library is damaged: Brevanto shows what it holds and saves nothing into it.
          </p>
        )}
        {children}
      </>
    );
  if (state.kind === "failed")
    return (
      <main className="startup" aria-live="assertive">
        <StartupNotices notices={state.notices} />
        <div className={state.problem ? "startup-card library-problem" : "startup-card"} role="alert" data-startup="failed">
          <h1>{state.problem ? PROBLEM_HEADING[state.problem.kind] : PHASE_TEXT.failed}</h1>
          {/* The choices for a damaged or empty library say all its sentence says. */}
          {!(state.problem && FILE_CHOICE_KINDS.includes(state.problem.kind)) && <p className="startup-error">{state.message}</p>}
          <LibraryProblemAdvice problem={state.problem} />
        </div>
        <ConnectionStatus />
      </main>
    );
  const status = state.status;
  if (status?.problem?.kind === "disk_full")
    return (
      <main className="startup" aria-busy="true" aria-live="polite">
        <div className="startup-card library-problem" role="alert" data-startup="waiting">
          <div className="spinner" aria-hidden="true" />
          <h1>{PROBLEM_HEADING.disk_full}</h1>
          <LibraryProblemAdvice problem={status.problem} />
        </div>
        <ConnectionStatus />
      </main>
    );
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
