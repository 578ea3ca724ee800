// The chat box's microphone button: shown only while no meeting is being recorded.

import { useEffect, useRef, useState } from "react";
import { dictationCommands, transcriptionCommands, transcriptionEvents } from "../bindings";
import { useCapture } from "../capture/controller";
import { runBatchTranscription } from "../capture/later-transcription";
import { readSttKey } from "../data/secrets";
import { useSettings } from "../data/settings";
import { batchText, dictationBatchParams, dictationConnection } from "../dictation/setup";
import { uuidV4 } from "../ids";
import { ChatDictation as Dictation, type ChatDictationView } from "./dictation";

const LABELS: Record<ChatDictationView["phase"], string> = {
  idle: "Dictate",
  starting: "Starting…",
  recording: "Stop dictating",
  transcribing: "Transcribing…",
};

export function ChatDictation({ onText }: { onText: (text: string) => void }) {
  const capture = useCapture();
  const [settings] = useSettings();
  const [view, setView] = useState<ChatDictationView>({ phase: "idle", error: null });
  const documentRef = useRef(settings.status === "ready" ? settings.document : {});
  if (settings.status === "ready") documentRef.current = settings.document;
  const onTextRef = useRef(onText);
  onTextRef.current = onText;
  const dictation = useRef<Dictation | null>(null);
  useEffect(() => {
    const made = new Dictation(
      {
        connection: () => dictationConnection(documentRef.current, readSttKey),
        startRecording: dictationCommands.startRecording,
        stopRecording: dictationCommands.stopRecording,
        cancelRecording: dictationCommands.cancelRecording,
        discardRecording: dictationCommands.discardRecording,
        transcribe: async (connection, filePath) =>
          batchText(
            await runBatchTranscription(dictationBatchParams(connection, `chat-dictation-${uuidV4()}`, filePath), {
              start: transcriptionCommands.startTranscription,
              listen: (handler) => transcriptionEvents.transcriptionEvent((event) => handler(event.payload)),
            }),
          ),
        setTimer: (run, ms) => setTimeout(run, ms),
        clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
      },
      (text) => onTextRef.current(text),
      setView,
    );
    dictation.current = made;
    return () => made.dispose();
  }, []);
  if (capture.phase !== "idle" && view.phase === "idle") return null;
  return (
    <>
      <button
        type="button"
        className={view.phase === "recording" ? "button recording" : "button subtle"}
        aria-pressed={view.phase === "recording"}
        disabled={view.phase === "starting" || view.phase === "transcribing"}
        onClick={() => void dictation.current?.press()}
      >
        {LABELS[view.phase]}
      </button>
      {view.error && (
        <p className="error-text chat-dictation-error" role="alert">
          {view.error}
        </p>
      )}
    </>
  );
}
