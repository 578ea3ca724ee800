// The capture runtime as the controller sees it: the transcription plugin's generated commands (start,
// stop, snapshot, the microphone's mute, a new key or address for the running capture) and events, behind an interface that tests replace.

import {
  transcriptionCommands,
  transcriptionEvents,
  type CaptureDataEvent,
  type CaptureLifecycleEvent,
  type CaptureParams,
  type CaptureSnapshot,
  type CaptureStatusEvent,
} from "../bindings";
import type { UnlistenFn } from "../bridge";

export interface CaptureRuntime {
  startCapture(params: CaptureParams): Promise<null>;
  stopCapture(): Promise<null>;
  getCaptureSnapshot(): Promise<CaptureSnapshot>;
  setMicMuted(muted: boolean): Promise<null>;
  getMicMuted(): Promise<boolean>;
  /** A new key (empty: the one in use) and, when not null, the provider's new address. */
  updateCaptureCredentials(sessionId: string, apiKey: string): Promise<null>;
  onLifecycle(handler: (event: CaptureLifecycleEvent) => void): UnlistenFn;
  onStatus(handler: (event: CaptureStatusEvent) => void): UnlistenFn;
  onData(handler: (event: CaptureDataEvent) => void): UnlistenFn;
}

export function captureRuntime(): CaptureRuntime {
  return {
    startCapture: transcriptionCommands.startCapture,
    stopCapture: transcriptionCommands.stopCapture,
    getCaptureSnapshot: transcriptionCommands.getCaptureSnapshot,
    setMicMuted: transcriptionCommands.setMicMuted,
    getMicMuted: transcriptionCommands.getMicMuted,
    updateCaptureCredentials: transcriptionCommands.updateCaptureCredentials,
    onLifecycle: (handler) => transcriptionEvents.captureLifecycleEvent((event) => handler(event.payload)),
    onStatus: (handler) => transcriptionEvents.captureStatusEvent((event) => handler(event.payload)),
    onData: (handler) => transcriptionEvents.captureDataEvent((event) => handler(event.payload)),
  };
}
