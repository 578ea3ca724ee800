// What follows a recording's end on an enrolled device: a session that hosts a meeting withdraws its
// invites still open (a failure only logged), then the recording is reported with `finish_recording`,
// whose answer (teammates' recordings that overlapped it, the likeliest first) is offered on the
// session's page to link one of them; "Skip" drops the offer.

import { useSyncExternalStore } from "react";
import { brevantoCommands, type OverlappingRecording } from "../bindings";
import type { RecordingEnd } from "../capture/controller";

type Commands = Pick<typeof brevantoCommands, "status" | "sessionMeeting" | "cancelInvites" | "finishRecording" | "linkRecording">;

/** The offers of overlapping recordings, by session id. */
const offers = new Map<string, OverlappingRecording[]>();
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((listener) => listener());

export function dropOverlapOffer(sessionId: string): void {
  if (offers.delete(sessionId)) changed();
}

export function useOverlapOffer(sessionId: string): OverlappingRecording[] | null {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => offers.get(sessionId) ?? null,
  );
}

/** The recording the picker chooses before the user does: the backend's likeliest. */
export function defaultOverlap(overlaps: readonly OverlappingRecording[]): OverlappingRecording | null {
  return overlaps[0] ?? null;
}

export async function followRecordingEnd(end: RecordingEnd, commands: Commands = brevantoCommands): Promise<void> {
  const status = await commands.status();
  if (status.status === "error" || !status.data.enrolled || status.data.blocked) return;
  const meeting = await commands.sessionMeeting(end.sessionId);
  if (meeting.status === "ok" && meeting.data?.role === "host") {
    const cancelled = await commands.cancelInvites(meeting.data.meeting_id).catch((reason: unknown) => ({ status: "error" as const, error: String(reason) }));
    if (cancelled.status === "error") console.warn("The meeting's open invites were not withdrawn", cancelled.error);
  }
  const finished = await commands.finishRecording(end.sessionId, end.startedAtMs, end.endedAtMs);
  if (finished.status === "error") return console.warn("The recording was not reported to the team", finished.error);
  if (finished.data.length > 0) {
    offers.set(end.sessionId, finished.data);
    changed();
  }
}
