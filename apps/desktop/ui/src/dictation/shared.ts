// The main window's one dictation controller, over the real commands.

import { dictationCommands, shortcutCommands, transcriptionCommands, transcriptionEvents, windowsCommands } from "../bindings";
import { Channel } from "../bridge";
import { captureController } from "../capture/controller";
import { runBatchTranscription } from "../capture/later-transcription";
import { readSttKey } from "../data/secrets";
import type { SettingsDocument } from "../data/settings";
import { FloatingBarSender } from "../floating-bar/sender";
import { uuidV4 } from "../ids";
import { DictationController } from "./controller";
import { dictationBarState } from "./panel";
import { batchText, dictationBatchParams, dictationConnection, type DictationConnection } from "./setup";

let shared: DictationController | null = null;
/** The settings the next dictation reads; the main window's follower keeps it current. */
let latestDocument: SettingsDocument = {};

export function setDictationDocument(document: SettingsDocument): void {
  latestDocument = document;
}

function colorScheme(): "light" | "dark" {
  return document.documentElement.dataset.theme === "dark" ? "dark" : "light";
}

export function dictationController(): DictationController {
  if (shared) return shared;
  const sender = new FloatingBarSender(
    {
      update: windowsCommands.floatingBarUpdate,
      updateAmplitude: windowsCommands.floatingBarUpdateAmplitude,
      show: windowsCommands.floatingBarShow,
      hide: windowsCommands.floatingBarHide,
    },
    (reason) => console.warn("The dictation panel was not updated", reason),
  );
  let connection: DictationConnection | null = null;
  shared = new DictationController({
    setup: async () => {
      connection = await dictationConnection(latestDocument, readSttKey);
      return connection.setup;
    },
    meetingCaptureRunning: () => captureController().state.phase !== "idle",
    captureTarget: dictationCommands.captureTarget,
    insertText: dictationCommands.insertText,
    startSystemRecording: (microphone, owner, preview, onUpdate) => dictationCommands.startSystemRecording(microphone, owner, preview, new Channel(onUpdate)),
    stopRecording: dictationCommands.stopRecording,
    cancelRecording: dictationCommands.cancelRecording,
    discardRecording: dictationCommands.discardRecording,
    transcribeFile: async (filePath) => {
      if (!connection) throw new Error("The dictation lost its transcription settings.");
      const params = dictationBatchParams(connection, `system-dictation-${uuidV4()}`, filePath);
      const response = await runBatchTranscription(params, {
        start: transcriptionCommands.startTranscription,
        listen: (handler) => transcriptionEvents.transcriptionEvent((event) => handler(event.payload)),
      });
      return batchText(response);
    },
    overlay: { setPhase: dictationCommands.setPhase, show: dictationCommands.show, hide: dictationCommands.hide },
    setActive: shortcutCommands.setActive,
    panel: {
      show: (panel) => sender.send(panel.dictation.sessionId, dictationBarState(panel, latestDocument, colorScheme())),
      hide: () => sender.hide(),
    },
    newId: uuidV4,
    now: () => Date.now(),
    warn: (message, reason) => console.warn(message, reason),
  });
  return shared;
}
