// "Transcribe the audio": offered under the recording's controls while nothing records this session,
// its audio is kept and it has no transcript yet (a recording of audio only, say).

import { useEffect, useState } from "react";
import { fsSyncCommands, transcriptionCommands, transcriptionEvents } from "../bindings";
import { transcribeRecording } from "../capture/later-transcription";
import { captureSetupProblem } from "../capture/params";
import { userErrorText } from "../command-errors";
import { bridgeDb, useLiveQuery } from "../data/db";
import { sttProvider } from "../data/providers";
import { readSttKey } from "../data/secrets";
import { bridgeSettings, member, normalizeDocument } from "../data/settings";
import { uuidV4 } from "../ids";
import { Link } from "./Link";

type Run = { kind: "idle" } | { kind: "running"; provider: string } | { kind: "done"; words: number } | { kind: "failed"; text: string; setup: boolean };

const TRANSCRIPTS_SQL = "SELECT count(*) AS n FROM transcripts WHERE session_id = ? AND deleted_at IS NULL";

export function LaterTranscription({ sessionId, recording }: { sessionId: string; recording: boolean }) {
  const transcripts = useLiveQuery<{ n: number }>(TRANSCRIPTS_SQL, [sessionId]);
  const [audio, setAudio] = useState(false);
  const [run, setRun] = useState<Run>({ kind: "idle" });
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
  }, [sessionId, recording]);

  const untranscribed = transcripts.status === "ready" && (transcripts.rows[0]?.n ?? 0) === 0;
  if (recording || !audio || (!untranscribed && run.kind !== "done")) return null;

  const transcribe = async () => {
    try {
      const document = normalizeDocument(await bridgeSettings.load());
      const provider = member<string | null>(document, "ai", "current_stt_provider");
      const key = provider ? await readSttKey(provider) : null;
      const problem = captureSetupProblem(document, key, "transcribing");
      if (problem || !provider || !key) {
        setRun({ kind: "failed", text: problem ?? "Choose a transcription provider in Settings.", setup: true });
        return;
      }
      setRun({ kind: "running", provider: sttProvider(provider)?.name ?? provider });
      const words = await transcribeRecording(sessionId, document, provider, key, {
        db: bridgeDb,
        audioPath: fsSyncCommands.audioPath,
        start: transcriptionCommands.startTranscription,
        listen: (handler) => transcriptionEvents.transcriptionEvent((event) => handler(event.payload)),
        newId: uuidV4,
        now: () => Date.now(),
      });
      setRun({ kind: "done", words });
    } catch (reason) {
      setRun({ kind: "failed", text: `The recording was not transcribed: ${userErrorText(reason).replace(/[.\s]+$/, "")}. Check the settings and try again.`, setup: false });
    }
  };

  return (
    <div className="later-transcription">
      {run.kind === "done" ? (
        <p className="muted" role="status">
          The recording is transcribed: {run.words === 1 ? "1 word" : `${run.words} words`}.
        </p>
      ) : (
        <>
          <button type="button" className="button" disabled={run.kind === "running"} onClick={() => void transcribe()}>
            Transcribe the audio
          </button>
          {run.kind === "running" && (
            <p className="muted" role="status">
              Transcribing the recording with {run.provider}…
            </p>
          )}
          {run.kind === "idle" && <p className="hint">This session's audio has no transcript yet.</p>}
        </>
      )}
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
