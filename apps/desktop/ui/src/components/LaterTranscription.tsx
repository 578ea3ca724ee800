// "Transcribe" and "Transcribe again": offered under the recording's controls while nothing records this
// session and its audio is kept; the file run's progress, "Stop", and how the run ended. A session
// without a recording is offered "Import recording…" instead.

import { useEffect, useState } from "react";
import { fsSyncCommands } from "../bindings";
import { batchRuns, useBatchRun } from "../capture/batch-runs";
import { useLiveQuery } from "../data/db";
import { SESSION_TRANSCRIBED_SQL } from "../data/transcript-runs";
import { ImportRecording } from "./ImportRecording";
import { Link } from "./Link";
import { ProgressBar } from "./ProgressBar";

export function LaterTranscription({ sessionId, recording }: { sessionId: string; recording: boolean }) {
  const transcripts = useLiveQuery<{ transcribed: number }>(SESSION_TRANSCRIBED_SQL, [sessionId]);
  const run = useBatchRun(sessionId);
  const [audio, setAudio] = useState(false);
  useEffect(() => {
    if (recording) return;
    let active = true;
    fsSyncCommands.audioExist(sessionId).then(
      (exists) => active && setAudio(exists),
      () => active && setAudio(false),
    );
    return () => {
      active = false;
    };
    // A run that ended may have followed an import: the recording is there now.
  }, [sessionId, recording, run.kind]);

  if (recording) return null;
  if (!audio && run.kind !== "running") return <ImportRecording sessionId={sessionId} className="button subtle" label="Import audio…" />;
  const runs = batchRuns();
  const transcribed = transcripts.status === "ready" && transcripts.rows[0]?.transcribed === 1;

  if (run.kind === "running")
    return (
      <div className="later-transcription running">
        <p className="muted" role="status">
          Transcribing the recording{run.provider ? ` with ${run.provider}` : ""}…
          {run.progress.percentage !== null && ` ${Math.round(run.progress.percentage * 100)}%`}
        </p>
        <ProgressBar value={run.progress.percentage} label="Transcription progress" />
        <button type="button" className="button subtle" onClick={() => void runs.stop(sessionId)}>
          Stop
        </button>
        {run.progress.partialText && <p className="partial-text">{run.progress.partialText}</p>}
        {run.askedAgain && (
          <p className="notice-box" role="alert">
            This recording is being transcribed. Stop the running transcription first to start again.
          </p>
        )}
      </div>
    );

  return (
    <div className="later-transcription">
      {run.kind === "busy" ? (
        <>
          <p className="notice-box" role="alert">
            Another transcription of this session is running. Stop it first to start again.
          </p>
          <button type="button" className="button subtle" onClick={() => void runs.stop(sessionId)}>
            Stop the running transcription
          </button>
        </>
      ) : (
        <button type="button" className="button" onClick={() => void runs.start(sessionId)}>
          {transcribed ? "Transcribe again" : "Transcribe"}
        </button>
      )}
      {run.kind === "done" && (
        <p className="muted" role="status">
          The recording is transcribed: {run.words === 1 ? "1 word" : `${run.words} words`}.
        </p>
      )}
      {run.kind === "stopped" && (
        <p className="muted" role="status">
          The transcription was stopped.
        </p>
      )}
      {run.kind === "idle" && !transcribed && <p className="hint">This session's audio has no transcript yet.</p>}
      {run.kind === "failed" && (
        <p className="error-text" role="alert">
          {run.text}
          {run.setup && (
            <>
              {" "}
              <Link href="/app/settings?tab=transcription">Open Settings &gt; Transcription</Link>
            </>
          )}
        </p>
      )}
    </div>
  );
}
