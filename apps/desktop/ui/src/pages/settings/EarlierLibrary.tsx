// Settings > Advanced > Earlier library: the last import of the earlier file library, a check of its
// folder (a dry run) and the import run again, and the removal of the files it imported.

import { useCallback, useEffect, useRef, useState } from "react";
import type { LegacyCleanupStatus, LegacyImportReport } from "../../bindings";
import { formatWhen, useDatePrefs } from "../../data/dates";
import { bridgeLegacyCommands, type LegacyCommands } from "../../legacy/commands";
import { checkView, cleanupView, importView, type CheckView, type ReportIssue } from "../../legacy/report";
import { formatSize } from "../../vault/recording";
import { errorText, NoticeLine, type Notice } from "./controls";
import { failedStepText } from "../../command-errors";

type Busy = "check" | "import" | "remove" | null;

function IssueList({ label, issues }: { label: string; issues: ReportIssue[] }) {
  if (issues.length === 0) return null;
  return (
    <ul className="priority-list legacy-issues" aria-label={label}>
      {issues.map((issue, index) => (
        <li key={`${issue.path}:${index}`} className="priority-item">
          <span className="priority-name">
            <code className="legacy-path">{issue.path}</code>
            <span className="muted"> · {issue.text}</span>
          </span>
        </li>
      ))}
    </ul>
  );
}

function CheckResult({ check }: { check: CheckView }) {
  const files: ReportIssue[] = [
    ...check.added.map((path) => ({ path, text: "new" })),
    ...check.changed.map((path) => ({ path, text: "changed" })),
    ...check.gone.map((path) => ({ path, text: "no longer there" })),
    ...check.unreadable,
  ];
  return (
    <>
      <p className="hint" role="status">
        {check.summary}
      </p>
      <IssueList label="Files that differ" issues={files} />
    </>
  );
}

export function EarlierLibrary({ commands = bridgeLegacyCommands }: { commands?: LegacyCommands }) {
  const dates = useDatePrefs();
  const dialog = useRef<HTMLDialogElement>(null);
  const [report, setReport] = useState<LegacyImportReport | null>(null);
  const [cleanup, setCleanup] = useState<LegacyCleanupStatus | null>(null);
  const [check, setCheck] = useState<CheckView | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [notice, setNotice] = useState<Notice>(null);
  const [cleanupNotice, setCleanupNotice] = useState<Notice>(null);

  const refresh = useCallback(async () => {
    const [nextReport, nextCleanup] = await Promise.all([commands.report(), commands.cleanupStatus()]);
    setReport(nextReport);
    setCleanup(nextCleanup);
    return nextReport;
  }, [commands]);

  useEffect(() => {
    let active = true;
    Promise.all([commands.report(), commands.cleanupStatus()]).then(
      ([nextReport, nextCleanup]) => {
        if (!active) return;
        setReport(nextReport);
        setCleanup(nextCleanup);
      },
      (error: unknown) => active && setNotice({ kind: "error", text: `Could not read the earlier library's import: ${errorText(error)}.` }),
    );
    return () => {
      active = false;
    };
  }, [commands]);

  const runCheck = async () => {
    if (!report) return;
    setBusy("check");
    setNotice(null);
    try {
      const runId = await commands.run(true);
      setCheck(checkView(report.items, await commands.items(runId)));
    } catch (error) {
      setNotice({ kind: "error", text: failedStepText("The folder was not checked", error, undefined, errorText) });
    } finally {
      setBusy(null);
    }
  };

  const runImport = async () => {
    setBusy("import");
    setNotice(null);
    try {
      await commands.run(false);
      const next = await refresh();
      setCheck(null);
      const view = importView(next);
      setNotice({ kind: "ok", text: view.kind === "run" ? `Imported again: ${view.counts}` : "Imported again." });
    } catch (error) {
      setNotice({ kind: "error", text: failedStepText("The import did not run", error, undefined, errorText) });
    } finally {
      setBusy(null);
    }
  };

  const remove = async () => {
    dialog.current?.close();
    setBusy("remove");
    setNotice(null);
    setCheck(null);
    setCleanupNotice(null);
    try {
      const result = await commands.cleanup();
      setCleanupNotice({ kind: "ok", text: `Removed ${result.deletedFileCount} ${result.deletedFileCount === 1 ? "file" : "files"} (${formatSize(result.deletedBytes)}).` });
    } catch (error) {
      setCleanupNotice({ kind: "error", text: `The files were not removed: ${errorText(error)}.` });
    }
    try {
      await refresh();
    } catch (error) {
      setCleanupNotice({ kind: "error", text: `Could not read the clean-up's status again: ${errorText(error)}.` });
    } finally {
      setBusy(null);
    }
  };

  const view = report ? importView(report) : null;
  const clean = cleanup ? cleanupView(cleanup) : null;
  return (
    <div className="field" aria-labelledby="earlier-library-heading" role="group">
      <h3 id="earlier-library-heading" className="subheading">
        Earlier library
      </h3>
      {report === null && notice === null && (
        <p className="muted" role="status">
          Reading the earlier library&apos;s import…
        </p>
      )}
      {view?.kind === "none" && <p className="hint">No earlier file library was imported on this computer.</p>}
      {view?.kind === "empty" && (
        <p className="hint">
          No files of an earlier library were found in <code className="legacy-path">{view.folder}</code>.
        </p>
      )}
      {(view?.kind === "run" || view?.kind === "empty") && (
        <>
          {view.kind === "run" && (
            <>
              <p className="hint">
                Last import: {formatWhen(view.startedAt, dates)}, {view.status}. Folder: <code className="legacy-path">{view.folder}</code>
              </p>
              <p className="hint">
                {view.files} {view.counts}
              </p>
              {view.lastError && <p className="hint error-text">{view.lastError}</p>}
              <IssueList label="Import issues" issues={view.issues} />
            </>
          )}
          {/* Once its files are removed, the folder has nothing left to check or import. */}
          {clean?.kind !== "cleaned" && (
            <div className="inline-form">
              <button type="button" className="button" disabled={busy !== null} onClick={() => void runCheck()}>
                {busy === "check" ? "Checking…" : "Check again"}
              </button>
              <button type="button" className="button" disabled={busy !== null} onClick={() => void runImport()}>
                {busy === "import" ? "Importing…" : "Import again"}
              </button>
            </div>
          )}
          {check && <CheckResult check={check} />}
        </>
      )}
      <NoticeLine notice={notice} />
      {clean && view?.kind === "run" && (
        <>
          <p className="hint">{clean.text}</p>
          {clean.kind === "available" && (
            <div className="inline-form">
              <button type="button" className="button danger" disabled={busy !== null} onClick={() => dialog.current?.showModal()}>
                {busy === "remove" ? "Removing…" : "Remove old files…"}
              </button>
            </div>
          )}
          <NoticeLine notice={cleanupNotice} />
          {clean.kind === "available" && (
            <dialog ref={dialog} className="confirm-dialog" aria-labelledby="legacy-cleanup-heading">
              <h2 id="legacy-cleanup-heading">Remove the old files?</h2>
              <p>
                {clean.files} {clean.files === 1 ? "file" : "files"} ({formatSize(clean.bytes)}) will be deleted from{" "}
                <code className="legacy-path">{clean.folder}</code>.
              </p>
              <p>
                Only the notes and metadata files that are still exactly as they were imported are deleted; their contents stay in Brevanto. Every other
                file in the folder stays.
              </p>
              <div className="dialog-actions">
                <button type="button" className="button" autoFocus onClick={() => dialog.current?.close()}>
                  Cancel
                </button>
                <button type="button" className="button primary danger" onClick={() => void remove()}>
                  Remove files
                </button>
              </div>
            </dialog>
          )}
        </>
      )}
    </div>
  );
}
