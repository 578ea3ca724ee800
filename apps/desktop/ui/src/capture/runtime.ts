// The capture runtime's commands and events, reached through the bridge's generic invoke and listen.
// One module, so that the generated bindings of the transcription plugin can replace it alone.

import { invoke as bridgeInvoke, listen as bridgeListen, type EventHandler, type UnlistenFn } from "../bridge";
import type { CaptureParams } from "./params";
import type { TranscriptDelta } from "./journal";

export type DegradedError =
  | { type: "authentication_failed"; provider: string }
  | { type: "upstream_unavailable"; message: string }
  | { type: "connection_timeout" }
  | { type: "provider_configuration"; provider: string; message: string }
  | { type: "stream_error"; message: string };

export type CaptureLifecycleEvent =
  | { type: "started"; session_id: string; requested_live_transcription: boolean; live_transcription_active: boolean; degraded: DegradedError | null }
  | { type: "finalizing"; session_id: string }
  | {
      type: "stopped";
      session_id: string;
      chunked_audio: boolean;
      audio_path: string | null;
      requested_live_transcription: boolean;
      live_transcription_active: boolean;
      error: string | null;
    };

export type CaptureStatusEvent =
  | { type: "audio_initializing"; session_id: string }
  | { type: "audio_ready"; session_id: string; device: string | null }
  | { type: "connecting"; session_id: string }
  | { type: "connected"; session_id: string; adapter: string }
  | { type: "audio_error"; session_id: string; error: string; device: string | null; is_fatal: boolean }
  | { type: "connection_error"; session_id: string; error: string };

export interface LiveSegment {
  id: string;
  key: { channel: string; speaker_index: number | null; speaker_human_id: string | null };
  start_ms: number;
  end_ms: number;
  text: string;
  words: unknown[];
}

export interface SegmentDelta {
  upserts: LiveSegment[];
  removed_ids: string[];
}

export type CaptureDataEvent =
  | { type: "audio_amplitude"; session_id: string; mic: number; speaker: number }
  | { type: "mic_muted"; session_id: string; value: boolean }
  | { type: "mic_isolated"; session_id: string; value: boolean }
  | { type: "mic_dropouts"; session_id: string; ratio: number | null }
  | { type: "transcript_delta"; session_id: string; delta: TranscriptDelta }
  | { type: "transcript_segment_delta"; session_id: string; delta: SegmentDelta };

export interface CaptureSnapshot {
  state: "active" | "finalizing" | "inactive";
  activeSessionId: string | null;
  finalizingSessionIds: string[];
  requestedLiveTranscription: boolean | null;
  liveTranscriptionActive: boolean | null;
  liveSegmentsSessionId?: string;
  liveSegments?: LiveSegment[];
}

export const LIFECYCLE_EVENT = "plugin:transcription:capture-lifecycle-event";
export const STATUS_EVENT = "plugin:transcription:capture-status-event";
export const DATA_EVENT = "plugin:transcription:capture-data-event";

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
type Listen = <T>(event: string, handler: EventHandler<T>) => UnlistenFn;

export interface CaptureRuntime {
  startCapture(params: CaptureParams): Promise<null>;
  stopCapture(): Promise<null>;
  getCaptureSnapshot(): Promise<CaptureSnapshot>;
  onLifecycle(handler: (event: CaptureLifecycleEvent) => void): UnlistenFn;
  onStatus(handler: (event: CaptureStatusEvent) => void): UnlistenFn;
  onData(handler: (event: CaptureDataEvent) => void): UnlistenFn;
}

export function captureRuntime(invoke: Invoke = bridgeInvoke, listen: Listen = bridgeListen): CaptureRuntime {
  return {
    startCapture: (params) => invoke<null>("plugin:transcription|start_capture", { params }),
    stopCapture: () => invoke<null>("plugin:transcription|stop_capture", {}),
    getCaptureSnapshot: () => invoke<CaptureSnapshot>("plugin:transcription|get_capture_snapshot", {}),
    onLifecycle: (handler) => listen<CaptureLifecycleEvent>(LIFECYCLE_EVENT, (event) => handler(event.payload)),
    onStatus: (handler) => listen<CaptureStatusEvent>(STATUS_EVENT, (event) => handler(event.payload)),
    onData: (handler) => listen<CaptureDataEvent>(DATA_EVENT, (event) => handler(event.payload)),
  };
}
