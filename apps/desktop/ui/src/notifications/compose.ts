// The notices this window asks the notification plugin to show, each composed from the settings it
// obeys: `notification.disabled` silences every one, and each kind has its own switch. A composer
// gives null when the notice is switched off. Texts are plain: the popup shows them as they are.

import type { AppSounds, InstalledApp, Notification, NotificationSource } from "../bindings";
import { member, type SettingsDocument } from "../data/settings";
import { sessionTitle } from "../data/sessions";

export const MEETING_NOTICE_SECS = 60;
export const SESSION_NOTICE_SECS = 15;

function record(fields: Pick<Notification, "key" | "title" | "message" | "source" | "action_label"> & { secs: number }): Notification {
  return {
    key: fields.key,
    title: fields.title,
    message: fields.message,
    timeout: { secs: fields.secs, nanos: 0 },
    source: fields.source,
    start_time: null,
    participants: null,
    event_details: null,
    action_label: fields.action_label,
    action_variant: null,
    options: null,
    footer: null,
    icon: null,
  };
}

function allowed(document: SettingsDocument, kind: string): boolean {
  return !member<boolean>(document, "notification", "disabled") && member<boolean>(document, "notification", kind);
}

/** "Zoom", "Zoom and Slack", "Zoom, Slack and Teams". */
export function namesText(names: string[]): string {
  if (names.length <= 1) return names[0] ?? "An application";
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

export function meetingDetectedNotice(document: SettingsDocument, key: string, apps: InstalledApp[]): Notification | null {
  if (!allowed(document, "detect")) return null;
  const names = apps.map((app) => app.name);
  const source: NotificationSource = { type: "mic_detected", app_names: names, app_ids: apps.map((app) => app.id), event_ids: [] };
  return record({ key, title: "Meeting detected", message: `${namesText(names)} is using your microphone. Take notes?`, source, action_label: "Take notes", secs: MEETING_NOTICE_SECS });
}

function sessionNotice(key: string, title: string, message: string, sessionId: string): Notification {
  return record({ key, title, message, source: { type: "session", session_id: sessionId }, action_label: "Open", secs: SESSION_NOTICE_SECS });
}

export function transcriptionCompleteNotice(document: SettingsDocument, session: { id: string; title: string }, transcriptId: string): Notification | null {
  if (!allowed(document, "transcription_complete")) return null;
  return sessionNotice(`transcription:${transcriptId}`, "Transcript ready", `“${sessionTitle(session.title)}” has been transcribed.`, session.id);
}

/** `runId` tells one generation from the next of the same notes, which a repeated key would hide. */
export function notesReadyNotice(document: SettingsDocument, session: { id: string; title: string }, runId: string): Notification | null {
  if (!allowed(document, "summary_complete")) return null;
  return sessionNotice(`notes:${runId}`, "Notes ready", `The notes of “${sessionTitle(session.title)}” are ready.`, session.id);
}

export function recordingStartedNotice(document: SettingsDocument, session: { id: string; title: string }): Notification | null {
  if (!allowed(document, "recording")) return null;
  return sessionNotice(`recording:${session.id}`, "Taking notes", `Brevanto is recording “${sessionTitle(session.title)}”.`, session.id);
}

/** The first completed sync after sync was set up; `key` tells one set-up from the next. */
export function syncCompleteNotice(document: SettingsDocument, key: string): Notification | null {
  if (!allowed(document, "rezavoviv_complete")) return null;
  return record({ key: `sync-complete:${key}`, title: "Sync complete", message: "This library is now in sync with your other computers.", source: null, action_label: null, secs: SESSION_NOTICE_SECS });
}

/** The sound to play when a transcription or notes complete, or null when none is wanted. */
export function completionSound(document: SettingsDocument): AppSounds | null {
  if (member<boolean>(document, "notification", "disabled") || !member<boolean>(document, "notification", "completion_sound")) return null;
  // `completion_sound_name` names "ready", the only completion sound: the app's closing chime.
  return "StopRecording";
}
