// The capture lifecycle marker: an `app_settings` row "capture_lifecycle_pending:<session id>" kept while
// a capture runs, so that sync holds the capture's transcript back until the capture has ended (it
// publishes the transcript once, whole, instead of every journalled word). Written just before the
// capture's transcript row, removed when the capture ends; at start-up a marker whose capture no
// longer runs (the app quit or crashed mid-capture) is removed.

import { execute, type DbBridge } from "../data/db";

export const CAPTURE_MARKER_PREFIX = "capture_lifecycle_pending:";

/** The marker's value; sync holds the transcript back only when every member has this shape. */
export interface CaptureLifecycleMarker {
  version: 1;
  phase: "capturing";
  sessionId: string;
  /** The live transcript held back; "" for a capture of audio only, which holds nothing. */
  transcriptId: string;
  /** Milliseconds since the Unix epoch. */
  startedAt: number;
  createdAt: string;
  audioOffsetMs: number;
  preserveExistingTranscript: boolean;
  ownerUserId: string;
  memo: string;
}

export function captureMarkerId(sessionId: string): string {
  return CAPTURE_MARKER_PREFIX + sessionId;
}

export function captureMarker(sessionId: string, transcriptId: string | null, startedAt: number): CaptureLifecycleMarker {
  return {
    version: 1,
    phase: "capturing",
    sessionId,
    transcriptId: transcriptId ?? "",
    startedAt,
    createdAt: new Date(startedAt).toISOString(),
    audioOffsetMs: 0,
    preserveExistingTranscript: false,
    ownerUserId: "",
    memo: "",
  };
}

/** Writes the marker, replacing one an earlier capture of the session left. */
export function writeCaptureMarker(marker: CaptureLifecycleMarker, db: DbBridge): Promise<unknown> {
  return execute(
    "INSERT INTO main.app_settings (id, value_json) VALUES (?, ?) " +
      "ON CONFLICT (id) DO UPDATE SET value_json = excluded.value_json, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
    [captureMarkerId(marker.sessionId), JSON.stringify(marker)],
    db,
  );
}

export function removeCaptureMarker(sessionId: string, db: DbBridge): Promise<unknown> {
  return execute("DELETE FROM main.app_settings WHERE id = ?", [captureMarkerId(sessionId)], db);
}

/** Removes every marker but those of the sessions still capturing or finishing a capture. */
export function removeStaleCaptureMarkers(runningSessionIds: readonly string[], db: DbBridge): Promise<unknown> {
  const keep = runningSessionIds.map(captureMarkerId);
  return execute(
    `DELETE FROM main.app_settings WHERE substr(id, 1, ${CAPTURE_MARKER_PREFIX.length}) = ?` +
      (keep.length > 0 ? ` AND id NOT IN (${keep.map(() => "?").join(", ")})` : ""),
    [CAPTURE_MARKER_PREFIX, ...keep],
    db,
  );
}
