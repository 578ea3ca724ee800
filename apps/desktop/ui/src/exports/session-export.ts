// Exporting a session as a PDF or a Markdown file. The file goes into the export folder of Settings
// (`general.export_directory`) under the session's title made safe; without one, the back end's save
// dialog asks where, and the folder chosen becomes the export folder when the user says so. The back
// end writes exports outside the vault only to a file chosen in its save dialog or as a new file in the
// export folder, which only it keeps (from the user's choice in its own chooser); it never writes over a
// file the user did not choose, but under the first free name ("Weekly (2).md"), and answers the path
// it wrote, which is what the page tells.
// In a browser tab the export is a download the browser saves, and is written into the export folder
// as well when one is set.

import type { ExportInput, Meeting, RenderedTranscriptSegment } from "../bindings";
import type { DatePrefs } from "../data/dates";
import type { SaveFileDialogOptions } from "../dialogs";
import { execute, type DbBridge } from "../data/db";
import { member, type SettingsDocument } from "../data/settings";
import { exportInput, markdownDocument } from "./export-input";
import { chosenExportPath, exportFileName, joinPath } from "./file-names";

export type ExportKind = "pdf" | "md";

export const EXPORT_KINDS: Record<ExportKind, { label: string; filter: { name: string; extensions: string[] } }> = {
  pdf: { label: "PDF", filter: { name: "PDF document", extensions: ["pdf"] } },
  md: { label: "Markdown", filter: { name: "Markdown", extensions: ["md"] } },
};

/** An export button's words: with an ellipsis when the save dialog will ask where (the app's window
 * without an export folder), without one when the export goes straight to the folder or the browser's
 * downloads. */
export function exportActionLabel(kind: ExportKind, asksWhere: boolean): string {
  return `Export as ${EXPORT_KINDS[kind].label}${asksWhere ? "…" : ""}`;
}

/** The export folder of the settings: a full path, else none (an empty or relative value). */
export function exportFolder(document: SettingsDocument): string | null {
  const folder = member<string>(document, "general", "export_directory").trim();
  return folder.startsWith("/") ? folder.replace(/(.)\/+$/, "$1") : null;
}

export interface SessionExportDeps {
  input: () => Promise<ExportInput>;
  settings: () => Promise<SettingsDocument>;
  saveDialog: (options: SaveFileDialogOptions) => Promise<string | null>;
  /** Makes the folder of `chosenFile`, a file chosen in the save dialog, the export folder; answers the folder. */
  keepFolder: (chosenFile: string) => Promise<string>;
  /** Each answers the path the back end wrote. */
  writePdf: (path: string, input: ExportInput) => Promise<string>;
  writeText: (path: string, content: string) => Promise<string>;
}

export type ExportOutcome = { status: "cancelled" } | { status: "written"; path: string; keptFolder: string | null };

/**
 * Writes the session's export of `kind`; the outcome's path is the file the back end wrote.
 * `keepChosenFolder`: when a dialog asks for the place, its folder becomes the export folder before the
 * file is written. Rejects with the back end's refusal.
 */
export async function exportSession(kind: ExportKind, keepChosenFolder: boolean, deps: SessionExportDeps): Promise<ExportOutcome> {
  const [input, document] = await Promise.all([deps.input(), deps.settings()]);
  const name = exportFileName(input.metadata?.title ?? "", kind);
  const folder = exportFolder(document);
  let path: string;
  let keptFolder: string | null = null;
  if (folder !== null) {
    path = joinPath(folder, name);
  } else {
    const chosen = await deps.saveDialog({ title: `Export as ${EXPORT_KINDS[kind].label}`, defaultPath: name, filters: [EXPORT_KINDS[kind].filter] });
    if (chosen === null) return { status: "cancelled" };
    path = chosenExportPath(chosen, kind);
    if (keepChosenFolder) keptFolder = await deps.keepFolder(path);
  }
  const written = kind === "pdf" ? await deps.writePdf(path, input) : await deps.writeText(path, markdownDocument(input));
  return { status: "written", path: written, keptFolder };
}

export interface BrowserExportDeps {
  input: () => Promise<ExportInput>;
  settings: () => Promise<SettingsDocument>;
  /** Each answers the path the back end wrote. */
  writePdf: (path: string, input: ExportInput) => Promise<string>;
  writeText: (path: string, content: string) => Promise<string>;
  /** Has the back end typeset the PDF and the browser save it as `name`. */
  downloadPdf: (name: string, input: ExportInput) => Promise<void>;
  downloadText: (text: string, name: string) => void;
}

/** What a browser's export did: the download's name, the file the export folder's copy went to (none
 * without an export folder), and why that copy could not be written. */
export interface BrowserExportOutcome {
  name: string;
  savedPath: string | null;
  folderRefusal: unknown;
}

/** In a browser tab: the session's export of `kind` downloaded first, then written into the export
 * folder when one is set. Rejects only when the download could not be made. */
export async function exportSessionInBrowser(kind: ExportKind, deps: BrowserExportDeps): Promise<BrowserExportOutcome> {
  const [input, document] = await Promise.all([deps.input(), deps.settings()]);
  const name = exportFileName(input.metadata?.title ?? "", kind);
  const text = kind === "md" ? markdownDocument(input) : "";
  if (kind === "pdf") await deps.downloadPdf(name, input);
  else deps.downloadText(text, name);
  const folder = exportFolder(document);
  if (folder === null) return { name, savedPath: null, folderRefusal: null };
  const path = joinPath(folder, name);
  try {
    const written = kind === "pdf" ? await deps.writePdf(path, input) : await deps.writeText(path, text);
    return { name, savedPath: written, folderRefusal: null };
  } catch (reason) {
    return { name, savedPath: null, folderRefusal: reason };
  }
}

const EVENT_TITLE_SQL =
  "SELECT event.title FROM sessions session JOIN events event ON event.id = session.event_id " +
  "WHERE session.id = ? AND session.event_id != '' AND event.deleted_at IS NULL";

export interface ExportReads {
  meeting: (sessionId: string) => Promise<Meeting>;
  segments: (sessionId: string) => Promise<RenderedTranscriptSegment[]>;
  /** The length of the session's recording; null without one, or when it cannot be read. */
  recordingMs: (sessionId: string) => Promise<number | null>;
  /** Saves what is typed in the open note first. */
  flushNote: (sessionId: string) => Promise<void>;
  db?: DbBridge;
}

/** The session's export as stored, once its open note is saved. */
export async function readExportInput(sessionId: string, dates: DatePrefs, reads: ExportReads): Promise<ExportInput> {
  await reads.flushNote(sessionId);
  const [meeting, segments, recordingMs, events] = await Promise.all([
    reads.meeting(sessionId),
    reads.segments(sessionId),
    reads.recordingMs(sessionId),
    execute<{ title: string }>(EVENT_TITLE_SQL, [sessionId], reads.db),
  ]);
  return exportInput(meeting, { segments, recordingMs, eventTitle: events[0]?.title ?? null, dates });
}
