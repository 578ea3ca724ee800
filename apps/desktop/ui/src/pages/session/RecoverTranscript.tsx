// A session whose recording left recovery audio that no live transcript holds (its live transcription
// failed, or the app ended mid-recording): "Recover the missing transcript" or "Discard". Also says what
// a recovery, during the recording or after it, brought back. A session without any transcript is not
// offered the part missing: "Transcribe" under the recording's controls transcribes the whole of it.

import { useEffect, useState } from "react";
import { transcriptionCommands } from "../../bindings";
import { useCapture } from "../../capture/controller";
import { recoveryRunner, useRecoveryState } from "../../capture/recovery-runner";
import { useLiveQuery } from "../../data/db";
import { recoverableChunks } from "../../capture/recovery";
import { SESSION_TRANSCRIBED_SQL } from "../../data/transcript-runs";

export function RecoverTranscript({ sessionId }: { sessionId: string }) {
  const capture = useCapture();
  const state = useRecoveryState(sessionId);
  const recording = capture.sessionId === sessionId && capture.phase !== "idle";
  const [left, setLeft] = useState(0);
  const transcript = useLiveQuery<{ transcribed: number }>(SESSION_TRANSCRIBED_SQL, [sessionId]);
  const transcribed = transcript.status === "ready" && transcript.rows[0]?.transcribed === 1;
  useEffect(() => {
    if (recording) return;
    let active = true;
    // The start-up notice offers this page's recovery by the same rule.
    recoverableChunks(sessionId, { listChunks: transcriptionCommands.listCaptureAudioChunks, transcribed: async () => transcribed }).then(
      (chunks) => active && setLeft(chunks.length),
      () => active && setLeft(0),
    );
    return () => {
      active = false;
    };
  }, [sessionId, recording, state.kind, transcribed]);

  const runner = recoveryRunner();
  if (state.kind === "running")
    return (
      <p className="notice-box recovery-notice" role="status">
        Recovering the missing transcript from the recording…
      </p>
    );
  const recovered = state.kind === "recovered" && (
    <p className="notice-box recovery-notice" role="status">
      {state.words === 0
        ? "The recording's recovery audio held no words the transcript was missing."
        : `Recovered ${state.words === 1 ? "1 word" : `${state.words} words`} the live transcript had missed.`}
    </p>
  );
  if (recording || left === 0)
    return (
      <>
        {recovered}
        {state.kind === "failed" && (
          <p className="error-text" role="alert">
            {state.text}
          </p>
        )}
      </>
    );
  return (
    <div className="notice-box recovery-offer" role="region" aria-label="Missing transcript">
      {recovered}
      <p>Part of this session's recording has no transcript: live transcription stopped during it. The audio of that part is kept.</p>
      <div className="recovery-actions">
        <button type="button" className="button" onClick={() => void runner.recover(sessionId)}>
          Recover the missing transcript
        </button>
        <button type="button" className="button subtle" onClick={() => void runner.discard(sessionId)}>
          Discard
        </button>
      </div>
      {state.kind === "failed" && (
        <p className="error-text" role="alert">
          {state.text}
        </p>
      )}
    </div>
  );
}
