// What the start-up page says when the library file is damaged, its disk is full or a newer Brevanto
// wrote it, and the choices the user has.

import { useState } from "react";
import { appCommands, processCommands, type LibraryProblem } from "../bindings";
import { userErrorText } from "../command-errors";
import { inBrowserTab } from "./ConnectionStatus";

/** The file's name alone ("app.db"), for the sentences that name the backup to put in its place. */
function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1) || path;
}

export const PROBLEM_HEADING: Record<LibraryProblem["kind"], string> = {
  damaged: "Your library is damaged",
  disk_full: "The disk is full",
  newer_version: "Brevanto could not open your library",
};

/** The choices for a damaged library: a backup put in place by hand, or the file moved aside at the next
 * start (the back end's database reset) and an empty library; `onKeepReading`, once the app has started,
 * goes back to the pages, which can no longer write. */
function DamagedChoices({ problem, onKeepReading }: { problem: LibraryProblem; onKeepReading?: () => void }) {
  const [note, setNote] = useState<{ kind: "ok" | "error"; text: string } | null>(null);
  const startEmpty = () =>
    appCommands.requestLocalDatabaseReset().then(
      () => {
        if (inBrowserTab()) {
          setNote({ kind: "ok", text: "Quit Brevanto and start it again: it moves the damaged file aside and opens an empty library." });
          return;
        }
        setNote({ kind: "ok", text: "Brevanto starts again with an empty library…" });
        processCommands.restart().catch((error: unknown) =>
          setNote({ kind: "error", text: `Brevanto could not restart: ${userErrorText(error)}. Quit it and open it again.` }),
        );
      },
      (error: unknown) => setNote({ kind: "error", text: `Nothing was changed: ${userErrorText(error)}. Try again.` }),
    );
  const quit = () => processCommands.exit(0).catch(() => {});
  return (
    <>
      <p>
        Brevanto left the file <span className="library-path">{problem.path}</span> as it is and writes nothing more into it. You can:
      </p>
      <ul className="library-choices">
        <li>
          <strong>Restore a backup:</strong> quit Brevanto, put your backup copy of {fileName(problem.path)} in its place, and start Brevanto again.
        </li>
        <li>
          <strong>Start with an empty library:</strong> Brevanto moves the damaged file aside (it stays in the same folder, named{" "}
          {fileName(problem.path)}.&lt;time&gt;.bak) and opens an empty library.
        </li>
      </ul>
      <div className="dialog-actions">
        {onKeepReading && (
          <button type="button" className="button" onClick={onKeepReading}>
            Keep reading
          </button>
        )}
        <button type="button" className="button" onClick={() => void quit()}>
          Quit Brevanto
        </button>
        <button type="button" className="button primary danger" onClick={() => void startEmpty()}>
          Start with an empty library
        </button>
      </div>
      {note && (
        <p className={note.kind === "error" ? "startup-error" : "muted"} role={note.kind === "error" ? "alert" : "status"}>
          {note.text}
        </p>
      )}
    </>
  );
}

/** The advice under the failure's own text for each kind of problem; none when the reason is unknown. */
export function LibraryProblemAdvice({ problem, onKeepReading }: { problem: LibraryProblem | null; onKeepReading?: () => void }) {
  if (problem?.kind === "damaged") return <DamagedChoices problem={problem} onKeepReading={onKeepReading} />;
  if (problem?.kind === "disk_full")
    return (
      <p className="muted">
        Free some space on the disk that holds <span className="library-path">{problem.path}</span>: Brevanto starts as soon as there is room.
      </p>
    );
  if (problem?.kind === "newer_version")
    return <p className="muted">Your library was written by a newer version of Brevanto: update the app, or restore a backup.</p>;
  return <p className="muted">Quit Brevanto and start it again. If this keeps happening, restore a backup of your library.</p>;
}
