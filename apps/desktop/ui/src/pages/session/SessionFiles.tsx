// The session page's "Import and export": subtitles imported as a transcript, the transcript written as
// WebVTT into the session's folder, and the session exported as a PDF or a Markdown file into the export
// folder (the back end's save dialog asks where while none is kept; the back end keeps the folder chosen
// when the user says so). Each written file can be shown in its folder.

import { useState } from "react";
import { dbCommands, export_Commands, fs2Commands, opener2Commands, transcriptionCommands } from "../../bindings";
import { userErrorText } from "../../command-errors";
import { useDatePrefs } from "../../data/dates";
import { announceStoredSettings, bridgeSettings, normalizeDocument, useSettings } from "../../data/settings";
import { openFileDialog, saveFileDialog } from "../../dialogs";
import { baseName, parentFolder } from "../../exports/file-names";
import { EXPORT_KINDS, exportFolder, exportSession, readExportInput, type ExportKind } from "../../exports/session-export";
import { sessionSegments, vttWords } from "../../exports/session-transcript";
import { insertSubtitleTranscript, sessionStartMs, SUBTITLE_EXTENSIONS, subtitleImportText, subtitleTranscript } from "../../exports/subtitles";
import { uuidV4 } from "../../ids";
import { flushNote } from "../../notes/replacement";
import "./import-export.css";

type Task = "subtitles" | "vtt" | ExportKind;

const RUNNING: Record<Task, string> = {
  subtitles: "Importing the subtitles…",
  vtt: "Writing the WebVTT file…",
  pdf: "Exporting the PDF…",
  md: "Exporting the Markdown file…",
};

type Status =
  | { kind: "idle" }
  | { kind: "running"; task: Task }
  | { kind: "done"; text: string; path: string | null }
  | { kind: "failed"; text: string };

const renderSegments = transcriptionCommands.renderTranscriptSegments;

/** A refusal as a sentence: the command's text without a closing full stop, then one. */
function sentence(prefix: string, reason: unknown): string {
  return `${prefix}: ${userErrorText(reason).replace(/[.\s]+$/, "")}.`;
}

export function SessionFiles({ sessionId, startedAt, createdAt }: { sessionId: string; startedAt: string; createdAt: string }) {
  const [settings] = useSettings();
  const dates = useDatePrefs();
  const [keepFolder, setKeepFolder] = useState(true);
  const [status, setStatus] = useState<Status>({ kind: "idle" });
  const [revealError, setRevealError] = useState<string | null>(null);
  const folder = settings.status === "ready" ? exportFolder(settings.document) : null;
  const busy = status.kind === "running";

  const run = async (task: Task, step: () => Promise<Status | null>) => {
    setRevealError(null);
    setStatus({ kind: "running", task });
    try {
      setStatus((await step()) ?? { kind: "idle" });
    } catch (reason) {
      const what = task === "subtitles" ? "The subtitles were not imported" : `The ${task === "vtt" ? "WebVTT file" : `${EXPORT_KINDS[task].label} file`} was not written`;
      setStatus({ kind: "failed", text: sentence(what, reason) });
    }
  };

  const importSubtitles = () =>
    run("subtitles", async () => {
      const path = await openFileDialog({ title: "Import subtitles", filters: [{ name: "Subtitles", extensions: SUBTITLE_EXTENSIONS }] });
      if (path === null) return null;
      const { tokens, skipped } = await transcriptionCommands.parseSubtitle(path);
      const { words } = subtitleTranscript(tokens, uuidV4);
      const text = subtitleImportText(baseName(path), words.length, skipped);
      if (words.length === 0) return { kind: "failed", text };
      await insertSubtitleTranscript(sessionId, words, sessionStartMs(startedAt, createdAt, Date.now()), uuidV4);
      return { kind: "done", text, path: null };
    });

  const exportVtt = () =>
    run("vtt", async () => {
      const words = vttWords(await sessionSegments(sessionId, renderSegments));
      if (words.length === 0) return { kind: "failed", text: "This session has no transcript to export yet." };
      const path = await transcriptionCommands.exportToVtt(sessionId, words);
      return { kind: "done", text: `Saved the transcript as “${baseName(path)}” in the session's folder.`, path };
    });

  const exportFile = (kind: ExportKind) =>
    run(kind, async () => {
      const outcome = await exportSession(kind, keepFolder, {
        input: () =>
          readExportInput(sessionId, dates, {
            meeting: (id) => dbCommands.getMeeting({ meeting_id: id }),
            segments: (id) => sessionSegments(id, renderSegments),
            flushNote,
          }),
        settings: async () => normalizeDocument(await bridgeSettings.load()),
        saveDialog: saveFileDialog,
        keepFolder: async (chosen) => {
          const kept = await export_Commands.keepExportFolder(chosen);
          // The settings as stored now, so that the page shows the folder kept.
          await announceStoredSettings();
          return kept;
        },
        writePdf: export_Commands.export_,
        writeText: fs2Commands.writeTextFile,
      });
      if (outcome.status === "cancelled") return null;
      const kept = outcome.keptFolder ? " Later exports go to this folder too." : "";
      return { kind: "done", text: `Saved “${baseName(outcome.path)}” in ${parentFolder(outcome.path)}.${kept}`, path: outcome.path };
    });

  const reveal = (path: string) => {
    setRevealError(null);
    opener2Commands.revealItemInDir(path).catch((reason: unknown) => setRevealError(sentence("The folder could not be shown", reason)));
  };

  return (
    <section className="panel session-files" aria-labelledby="session-files-heading">
      <h2 id="session-files-heading">Import and export</h2>
      <div className="section-actions">
        <button type="button" className="button" disabled={busy} onClick={() => void importSubtitles()}>
          Import subtitles…
        </button>
        <button type="button" className="button" disabled={busy} onClick={() => void exportVtt()}>
          Export WebVTT
        </button>
        <button type="button" className="button" disabled={busy} onClick={() => void exportFile("pdf")}>
          Export as PDF…
        </button>
        <button type="button" className="button" disabled={busy} onClick={() => void exportFile("md")}>
          Export as Markdown
        </button>
      </div>
      {settings.status === "ready" &&
        (folder ? (
          <p className="hint">PDF and Markdown exports are saved in {folder}.</p>
        ) : (
          <label className="check">
            <input type="checkbox" checked={keepFolder} onChange={(event) => setKeepFolder(event.target.checked)} />
            Save later exports in the folder I choose
          </label>
        ))}
      {status.kind === "running" && (
        <p className="muted" role="status">
          {RUNNING[status.task]}
        </p>
      )}
      {status.kind === "done" && (
        <div className="files-done" role="status">
          <p>{status.text}</p>
          {status.path && (
            <button type="button" className="button subtle" onClick={() => reveal(status.path!)}>
              Show in folder
            </button>
          )}
        </div>
      )}
      {status.kind === "failed" && (
        <p className="error-text" role="alert">
          {status.text}
        </p>
      )}
      {revealError && (
        <p className="error-text" role="alert">
          {revealError}
        </p>
      )}
    </section>
  );
}
