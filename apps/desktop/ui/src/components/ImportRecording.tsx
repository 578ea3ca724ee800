// "Import recording…": on the session list it makes a new session of the chosen file; on a session
// without a recording it imports into that session. In a browser tab the file is picked with the
// browser's picker and sent to the session's folder first, with its progress. The conversion's
// progress, then the file transcription of the new recording (on the session's page).

import { useState } from "react";
import { fsSyncCommands, fsSyncEvents } from "../bindings";
import { batchRuns } from "../capture/batch-runs";
import { pickBrowserFile, uploadToSession, usesBrowserForms } from "../browser-files";
import { AUDIO_FILTERS, browserRecording, dialogRecording, importErrorText, importRecording, type ImportDeps, type PickedRecording } from "../capture/recording-import";
import { userErrorText, withAdvice } from "../command-errors";
import { bridgeDb } from "../data/db";
import { openFileDialog } from "../dialogs";
import { uuidV4 } from "../ids";
import { navigate, sessionPath } from "../routes";
import { ProgressBar } from "./ProgressBar";

// "choosing" while the file dialog or the browser's picker is open: the button waits, no progress yet.
type ImportState = { kind: "idle" | "choosing" } | { kind: "sending" | "importing"; fraction: number | null } | { kind: "failed"; text: string };

/** The file dialog's file, or in a browser tab the browser's, sent with its progress. */
async function chooseRecording(onSending: (fraction: number) => void): Promise<PickedRecording | null> {
  if (!(await usesBrowserForms())) {
    const path = await openFileDialog({ title: "Import recording", filters: AUDIO_FILTERS });
    return path === null ? null : dialogRecording(path, fsSyncCommands.audioSourceMetadata);
  }
  const file = await pickBrowserFile(AUDIO_FILTERS[0]!.extensions);
  if (file === null) return null;
  const upload = async (sessionId: string) => {
    onSending(0);
    return (await uploadToSession(sessionId, file, onSending)).path;
  };
  return browserRecording(file, upload, fsSyncCommands.audioSourceMetadata);
}

const importDeps = (setState: (state: ImportState) => void): ImportDeps => ({
  db: bridgeDb,
  chooseFile: () => chooseRecording((fraction) => setState({ kind: "sending", fraction })),
  importAudio: (sessionId, path) => {
    setState({ kind: "importing", fraction: null });
    return fsSyncCommands.audioImport(sessionId, path);
  },
  removeSessionFolder: fsSyncCommands.deleteSessionFolder,
  listen: (handler) => fsSyncEvents.audioImportEvent((event) => handler(event.payload)),
  newId: uuidV4,
  now: () => Date.now(),
});

export function ImportRecording({ sessionId = null, className = "button", label = "Import recording…" }: { sessionId?: string | null; className?: string; label?: string }) {
  const [state, setState] = useState<ImportState>({ kind: "idle" });
  const start = async () => {
    setState({ kind: "choosing" });
    try {
      const imported = await importRecording(sessionId, importDeps(setState), (fraction) => setState({ kind: "importing", fraction }));
      setState({ kind: "idle" });
      if (!imported) return;
      if (sessionId === null) navigate(sessionPath(imported));
      void batchRuns().start(imported);
    } catch (reason) {
      const text = reason instanceof Error ? reason.message : userErrorText(reason);
      setState({ kind: "failed", text: `The recording was not imported: ${withAdvice(importErrorText(text), "Choose another file or try again")}.` });
    }
  };
  return (
    <div className="import-recording">
      <button type="button" className={className} disabled={state.kind === "choosing" || state.kind === "importing" || state.kind === "sending"} onClick={() => void start()}>
        {label}
      </button>
      {(state.kind === "importing" || state.kind === "sending") && (
        <>
          <ProgressBar value={state.fraction} label={state.kind === "sending" ? "Upload progress" : "Import progress"} />
          <p className="muted" role="status">
            {state.kind === "sending" ? "Sending the recording to Brevanto…" : "Importing the recording…"}
            {state.fraction !== null && ` ${Math.round(state.fraction * 100)}%`}
          </p>
        </>
      )}
      {state.kind === "failed" && (
        <p className="error-text" role="alert">
          {state.text}
        </p>
      )}
    </div>
  );
}
