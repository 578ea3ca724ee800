// "Import recording…": on the session list it makes a new session of the chosen file; on a session
// without a recording it imports into that session. The conversion's progress, then the file
// transcription of the new recording (on the session's page).

import { useState } from "react";
import { fsSyncCommands, fsSyncEvents } from "../bindings";
import { batchRuns } from "../capture/batch-runs";
import { AUDIO_FILTERS, importErrorText, importRecording, type ImportDeps } from "../capture/recording-import";
import { userErrorText } from "../command-errors";
import { bridgeDb } from "../data/db";
import { openFileDialog } from "../dialogs";
import { uuidV4 } from "../ids";
import { navigate, sessionPath } from "../routes";
import { ProgressBar } from "./ProgressBar";

const importDeps = (): ImportDeps => ({
  db: bridgeDb,
  chooseFile: () => openFileDialog({ title: "Import recording", filters: AUDIO_FILTERS }),
  sourceMetadata: fsSyncCommands.audioSourceMetadata,
  importAudio: fsSyncCommands.audioImport,
  listen: (handler) => fsSyncEvents.audioImportEvent((event) => handler(event.payload)),
  newId: uuidV4,
  now: () => Date.now(),
});

type ImportState = { kind: "idle" } | { kind: "importing"; fraction: number | null } | { kind: "failed"; text: string };

export function ImportRecording({ sessionId = null, className = "button", label = "Import recording…" }: { sessionId?: string | null; className?: string; label?: string }) {
  const [state, setState] = useState<ImportState>({ kind: "idle" });
  const start = async () => {
    setState({ kind: "importing", fraction: null });
    try {
      const imported = await importRecording(sessionId, importDeps(), (fraction) => setState({ kind: "importing", fraction }));
      setState({ kind: "idle" });
      if (!imported) return;
      if (sessionId === null) navigate(sessionPath(imported));
      void batchRuns().start(imported);
    } catch (reason) {
      setState({ kind: "failed", text: `The recording was not imported: ${importErrorText(userErrorText(reason))}. Choose another file or try again.` });
    }
  };
  return (
    <div className="import-recording">
      <button type="button" className={className} disabled={state.kind === "importing"} onClick={() => void start()}>
        {label}
      </button>
      {state.kind === "importing" && (
        <>
          <ProgressBar value={state.fraction} label="Import progress" />
          <p className="muted" role="status">
            Importing the recording…{state.fraction !== null && ` ${Math.round(state.fraction * 100)}%`}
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
