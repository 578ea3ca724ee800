// What the start-up page says when the library file is damaged or found empty, its disk is full or
// read-only, it belongs to another user, the system refuses writes to it otherwise, or a newer Brevanto
// wrote it, and the choices the user has.

import { useState } from "react";
import { appCommands, processCommands, type LibraryProblem } from "../bindings";
import { failedStepText, userErrorText } from "../command-errors";
import { inBrowserTab } from "./ConnectionStatus";

/** The file's name alone ("app.db"), for the sentences that name the backup to put in its place. */
function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1) || path;
}

export const PROBLEM_HEADING: Record<LibraryProblem["kind"], string> = {
  damaged: "Your library is damaged",
  disk_full: "The disk is full",
  newer_version: "Brevanto could not open your library",
  read_only_disk: "Your library's disk is read-only",
  other_owner: "Your library belongs to another user",
  found_empty: "Your library is empty",
  cannot_write: "Brevanto may not write your library",
};

/** Problems whose file is left as it is, with a backup or an empty library as the ways on. */
export const FILE_CHOICE_KINDS: readonly LibraryProblem["kind"][] = ["damaged", "found_empty"];

/** The choices for a damaged library or one found empty: a backup put in place by hand, or the file moved
 * aside at the next start (the back end's database reset) and an empty library; `onKeepReading`, once the
 * app has started, goes back to the pages, which can no longer write. */
function FileChoices({ problem, onKeepReading }: { problem: LibraryProblem; onKeepReading?: () => void }) {
  const which = problem.kind === "found_empty" ? "empty" : "damaged";
  const [note, setNote] = useState<{ kind: "ok" | "error"; text: string } | null>(null);
  const startEmpty = () =>
    appCommands.requestLocalDatabaseReset().then(
      () => {
        if (inBrowserTab()) {
          setNote({ kind: "ok", text: `Quit Brevanto and start it again: it moves the ${which} file aside and opens an empty library.` });
          return;
        }
        setNote({ kind: "ok", text: "Brevanto starts again with an empty library…" });
        processCommands.restart().catch((error: unknown) =>
          setNote({ kind: "error", text: `Brevanto could not restart: ${userErrorText(error)}. Quit it and open it again.` }),
        );
      },
      (error: unknown) => setNote({ kind: "error", text: failedStepText("Nothing was changed", error) }),
    );
  const quit = () => processCommands.exit(0).catch(() => {});
  return (
    <>
      {problem.kind === "found_empty" ? (
        <p>
          The file <span className="library-path">{problem.path}</span> is empty, though the folder beside it holds what the library left there (a failed
          copy or a sync tool can leave it so). Brevanto left it as it is and writes nothing into it. You can:
        </p>
      ) : (
        <p>
          Brevanto left the file <span className="library-path">{problem.path}</span> as it is and writes nothing more into it. You can:
        </p>
      )}
      <ul className="library-choices">
        <li>
          <strong>Restore a backup:</strong> quit Brevanto, put your backup copy of {fileName(problem.path)} in its place, and start Brevanto again.
        </li>
        <li>
          <strong>Start with an empty library:</strong> Brevanto moves the {which} file aside (it stays in the same folder, named{" "}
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

/** Problems of a file Brevanto may not write, which the failure's own text explains. */
const UNWRITABLE_KINDS: readonly LibraryProblem["kind"][] = ["read_only_disk", "other_owner", "cannot_write"];

/** A file Brevanto may not write: the failure's own text says why and what to do; nothing was changed. */
function UnwritableAdvice() {
  return (
    <>
      <p className="muted">Nothing in your library was changed.</p>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={() => void processCommands.exit(0).catch(() => {})}>
          Quit Brevanto
        </button>
      </div>
    </>
  );
}

/** The advice under the failure's own text for each kind of problem; none when the reason is unknown. */
export function LibraryProblemAdvice({ problem, onKeepReading }: { problem: LibraryProblem | null; onKeepReading?: () => void }) {
  if (problem && FILE_CHOICE_KINDS.includes(problem.kind)) return <FileChoices problem={problem} onKeepReading={onKeepReading} />;
  if (problem && UNWRITABLE_KINDS.includes(problem.kind)) return <UnwritableAdvice />;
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
