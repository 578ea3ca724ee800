// A note's lock on its session page: "Lock note" hides it behind the system's confirmation (the flag
// `sessions.locked`), "Unlock note" shows a locked one for this run, "Remove the lock" clears the flag.
// Each asks the system to confirm the user first.

import { useState } from "react";
import { execute } from "../../data/db";
import { NOW_SQL, sessionTitle } from "../../data/sessions";
import { userErrorText } from "../../command-errors";
import { NOT_CONFIRMED } from "../../lock/app-lock";
import { appLock } from "../../lock/shared";
import { NoticeLine } from "../settings/controls";

function storeLocked(sessionId: string) {
  return (locked: boolean) => execute(`UPDATE main.sessions SET locked = ?, updated_at = ${NOW_SQL} WHERE id = ?`, [locked ? 1 : 0, sessionId]);
}

function useConfirmed(): [string | null, boolean, (work: () => Promise<boolean>, failed: string) => void] {
  const [problem, setProblem] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const run = (work: () => Promise<boolean>, failed: string) => {
    setProblem(null);
    setAsking(true);
    work().then(
      (confirmed) => {
        setAsking(false);
        if (!confirmed) setProblem(`${NOT_CONFIRMED} ${failed}`);
      },
      (error: unknown) => {
        setAsking(false);
        setProblem(`${failed}: ${userErrorText(error)}.`);
      },
    );
  };
  return [problem, asking, run];
}

/** The session page of a locked note not yet unlocked in this run: its title and the way to open it. */
export function LockedNote({ sessionId, title, when }: { sessionId: string; title: string; when: string }) {
  const [problem, asking, run] = useConfirmed();
  return (
    <main className="page session-page locked-note">
      <header className="page-header session-header">
        <h1>{sessionTitle(title)}</h1>
        <p className="muted session-when">{when}</p>
      </header>
      <div className="lock-card inline">
        <p>This note is locked. Confirm it is you to see its notes, transcript and files.</p>
        <button type="button" className="button primary" disabled={asking} onClick={() => run(() => appLock().unlockNote(sessionId), "The note stays locked")}>
          {asking ? "Waiting for confirmation…" : "Unlock note"}
        </button>
        {problem && <NoticeLine notice={{ kind: "error", text: problem }} />}
      </div>
    </main>
  );
}

/** The session page's lock controls: "Lock note", or for a locked note shown in this run "Hide note" and "Remove the lock". */
export function NoteLockControls({ sessionId, locked }: { sessionId: string; locked: boolean }) {
  const [problem, asking, run] = useConfirmed();
  const change = (value: boolean, failed: string) => run(() => appLock().changeNoteLock(sessionId, value, storeLocked(sessionId)), failed);
  return (
    <div className="note-lock">
      {locked ? (
        <>
          <button type="button" className="button" onClick={() => appLock().hideNote(sessionId)}>
            Hide note
          </button>
          <button type="button" className="button" disabled={asking} onClick={() => change(false, "The lock was not removed")}>
            Remove the lock
          </button>
        </>
      ) : (
        <button type="button" className="button" disabled={asking} onClick={() => change(true, "The note was not locked")}>
          Lock note
        </button>
      )}
      {problem && <NoticeLine notice={{ kind: "error", text: problem }} />}
    </div>
  );
}
