// The session page's "Import and export": subtitles imported as a transcript, the transcript written as
// WebVTT into the session's folder, and the session exported as a PDF or a Markdown file into the export
// folder (the back end's save dialog asks where while none is kept; the back end keeps the folder chosen
// when the user says so, and Settings changes or clears it). The notice names the file the back end
// wrote: never over another, so a second export of the same title is "<title> (2).md". Each written file
// can be shown in its folder.
// In a browser tab the subtitles are picked with the browser's picker and sent to the session's
// folder, the exports are downloads (and written into the export folder too when one is set), and
// "Show in folder" says where the file is.

import { useEffect, useRef, useState } from "react";
import { assetUrl } from "../../bridge";
import { downloadText, downloadUrl, pickBrowserFile, uploadToSession, useBrowserForms, usesBrowserForms } from "../../browser-files";
import { dbCommands, export_Commands, fs2Commands, opener2Commands, transcriptionCommands, type ExportInput } from "../../bindings";
import { okOrThrow, userErrorText } from "../../command-errors";
import { useDatePrefs } from "../../data/dates";
import { announceStoredSettings, bridgeSettings, normalizeDocument, useSettings } from "../../data/settings";
import { openFileDialog, saveFileDialog } from "../../dialogs";
import { baseName, parentFolder } from "../../exports/file-names";
import { EXPORT_KINDS, exportActionLabel, exportFolder, exportSession, exportSessionInBrowser, readExportInput, type ExportKind } from "../../exports/session-export";
import { sessionSegments, vttWords } from "../../exports/session-transcript";
import { insertSubtitleTranscript, sessionStartMs, SUBTITLE_EXTENSIONS, subtitleImportText, subtitleTranscript } from "../../exports/subtitles";
import { uuidV4 } from "../../ids";
import { flushNote } from "../../notes/replacement";
import { recordingLengthMs } from "../../vault/recording";
import { bridgeRecording } from "./Recording";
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
  | { kind: "running"; task: Task; sent?: number }
  | { kind: "done"; text: string; path: string | null }
  | { kind: "failed"; text: string };

const renderSegments = transcriptionCommands.renderTranscriptSegments;

/** The subtitle file to read: the file dialog's path, or the browser's file sent to the session's folder. */
async function chooseSubtitles(sessionId: string, onSending: (fraction: number) => void): Promise<{ path: string; name: string } | null> {
  if (!(await usesBrowserForms())) {
    const path = await openFileDialog({ title: "Import subtitles", filters: [{ name: "Subtitles", extensions: SUBTITLE_EXTENSIONS }] });
    return path === null ? null : { path, name: baseName(path) };
  }
  const file = await pickBrowserFile(SUBTITLE_EXTENSIONS);
  if (file === null) return null;
  const stored = await uploadToSession(sessionId, file, onSending);
  return { path: stored.path, name: file.name };
}

async function downloadPdf(name: string, input: ExportInput): Promise<void> {
  downloadUrl(assetUrl(await export_Commands.exportDownload(name, input)), name);
}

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
  const [shownPlace, setShownPlace] = useState<string | null>(null);
  const browser = useBrowserForms();
  const folder = settings.status === "ready" ? exportFolder(settings.document) : null;
  const busy = status.kind === "running";
  // The save dialog asks where only in the app's window while no export folder is kept.
  const asksWhere = settings.status === "ready" && !browser && folder === null;
  // What an import or export came to shows right under the buttons, brought into view where the
  // window's edge would cut it (after a save dialog, say).
  const outcomeLine = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (status.kind === "done" || status.kind === "failed") outcomeLine.current?.scrollIntoView({ block: "nearest" });
  }, [status]);

  const run = async (task: Task, step: () => Promise<Status | null>) => {
    setRevealError(null);
    setShownPlace(null);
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
      const chosen = await chooseSubtitles(sessionId, (sent) => setStatus({ kind: "running", task: "subtitles", sent }));
      if (chosen === null) return null;
      setStatus({ kind: "running", task: "subtitles" });
      const { tokens, skipped } = await transcriptionCommands.parseSubtitle(chosen.path);
      const { words } = subtitleTranscript(tokens, uuidV4);
      const text = subtitleImportText(chosen.name, words.length, skipped);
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

  const exportInputNow = () =>
    readExportInput(sessionId, dates, {
      meeting: (id) => dbCommands.getMeeting({ meeting_id: id }),
      segments: (id) => sessionSegments(id, renderSegments),
      recordingMs: (id) => recordingLengthMs(id, bridgeRecording),
      flushNote,
    });
  const loadSettings = async () => normalizeDocument(await bridgeSettings.load());

  const exportFile = (kind: ExportKind) =>
    run(kind, async () => {
      if (await usesBrowserForms()) {
        const outcome = await exportSessionInBrowser(kind, {
          input: exportInputNow,
          settings: loadSettings,
          writePdf: export_Commands.export_,
          writeText: fs2Commands.writeTextFile,
          downloadPdf,
          downloadText: (text, name) => downloadText(text, name, "text/markdown"),
        });
        if (outcome.savedPath) {
          const saved = baseName(outcome.savedPath) === outcome.name ? "" : ` as “${baseName(outcome.savedPath)}”`;
          return { kind: "done", text: `Downloaded “${outcome.name}”, and saved it in ${parentFolder(outcome.savedPath)}${saved}.`, path: outcome.savedPath };
        }
        const unsaved = folder && outcome.folderRefusal !== null ? ` ${sentence(`It was not saved in ${folder}`, outcome.folderRefusal)}` : "";
        return { kind: "done", text: `Downloaded “${outcome.name}”.${unsaved}`, path: null };
      }
      const outcome = await exportSession(kind, keepFolder, {
        input: exportInputNow,
        settings: loadSettings,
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
      // The line under the buttons says from now on where exports go and that Settings changes it.
      const kept = outcome.keptFolder ? " Later exports go to this folder too." : "";
      return { kind: "done", text: `Saved “${baseName(outcome.path)}” in ${parentFolder(outcome.path)}.${kept}`, path: outcome.path };
    });

  const reveal = (path: string) => {
    setRevealError(null);
    // A browser tab cannot open a folder of the computer Brevanto runs on: it says which one.
    if (browser) {
      setShownPlace(`“${baseName(path)}” is in ${parentFolder(path)}, on the computer Brevanto runs on.`);
      return;
    }
    okOrThrow(opener2Commands.revealItemInDir(path)).catch((reason: unknown) => setRevealError(sentence("The folder could not be shown", reason)));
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
          {exportActionLabel("pdf", asksWhere)}
        </button>
        <button type="button" className="button" disabled={busy} onClick={() => void exportFile("md")}>
          {exportActionLabel("md", asksWhere)}
        </button>
      </div>
      <div ref={outcomeLine} className="files-outcome">
        {status.kind === "running" && (
          <p className="muted" role="status">
            {status.sent === undefined ? RUNNING[status.task] : `Sending the file to Brevanto… ${Math.round(status.sent * 100)}%`}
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
        {shownPlace && (
          <p className="muted" role="status">
            {shownPlace}
          </p>
        )}
        {revealError && (
          <p className="error-text" role="alert">
            {revealError}
          </p>
        )}
      </div>
      {settings.status === "ready" &&
        (folder ? (
          <p className="hint">
            {browser
              ? `PDF and Markdown exports are downloaded by your browser and saved in ${folder}.`
              : `PDF and Markdown exports are saved in ${folder}. You can change the folder in Settings.`}
          </p>
        ) : browser ? (
          <p className="hint">PDF and Markdown exports are downloaded by your browser.</p>
        ) : (
          <label className="check">
            <input type="checkbox" checked={keepFolder} onChange={(event) => setKeepFolder(event.target.checked)} />
            Save later exports in the folder I choose
          </label>
        ))}
    </section>
  );
}
