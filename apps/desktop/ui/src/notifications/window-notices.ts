// The main window's side of notifications and meeting detection: it shows the notices the settings
// allow, answers the user's actions on them, starts and stops recordings from detections and keeps the
// meeting chat while a recording runs. Started once by `NoticesFollower`.

import { detectEvents, type AppSounds, notificationCommands, notificationEvents, opener2Commands, sfxCommands, type DetectEvent, type Notification, type NotificationEvent } from "../bindings";
import { eventNotice, eventRecordingPath, SCHEDULED_EVENTS_SQL, scheduleSettings, watchScheduledMeetings, type ScheduleDeps } from "../calendar/scheduled";
import type { StoredEvent } from "../calendar/events";
import { AutomaticRecordings } from "../capture/automatic";
import { bridgeDiscardDeps, type DiscardDeps } from "../capture/automatic-discard";
import { captureChatWhileRecording } from "../capture/meeting-chat";
import { captureController, type CaptureController } from "../capture/controller";
import { onBatchTranscriptionCompleted } from "../capture/transcription-completed";
import { bridgeDb, execute, type DbBridge } from "../data/db";
import { bridgeSettings, member, normalizeDocument, type SettingsDocument } from "../data/settings";
import { onNotesGenerated } from "../notes/notes-generated";
import { navigate, sessionPath } from "../routes";
import { notificationEffect } from "./actions";
import { completionSound, meetingDetectedNotice, notesReadyNotice, recordingStartedNotice, transcriptionCompleteNotice } from "./compose";

type Unlisten = () => void;

export interface NoticeDeps {
  controller: CaptureController;
  db: DbBridge;
  /** The speech check and deletions of a stopped automatic recording. */
  discard: DiscardDeps;
  loadSettings: () => Promise<SettingsDocument>;
  show: (notice: Notification) => Promise<unknown>;
  playSound: (sound: AppSounds) => Promise<unknown>;
  listenDetect: (handler: (event: DetectEvent) => void) => Unlisten;
  listenNotification: (handler: (event: NotificationEvent) => void) => Unlisten;
  navigate: (path: string) => void;
  currentPath: () => string;
  /** Whether the window is shown (not hidden, minimised or closed to the tray). */
  windowShown: () => boolean;
  chatWhileRecording: (sessionId: string) => Unlisten;
  /** Opens a meeting link (http or https) in the browser. */
  openUrl: (url: string) => Promise<unknown>;
  /** Watches the scheduled meetings with these deps; answers the stop. */
  watchSchedule: (deps: ScheduleDeps) => Unlisten;
}

const bridgeNoticeDeps = (db: DbBridge): Omit<NoticeDeps, "controller"> => ({
  db,
  discard: bridgeDiscardDeps(db),
  loadSettings: async () => normalizeDocument(await bridgeSettings.load()),
  show: notificationCommands.showNotification,
  playSound: sfxCommands.play,
  listenDetect: (handler) => detectEvents.detectEvent((event) => handler(event.payload)),
  listenNotification: (handler) => notificationEvents.notificationEvent((event) => handler(event.payload)),
  navigate: (path) => navigate(path),
  currentPath: () => window.location.pathname,
  windowShown: () => document.visibilityState === "visible",
  chatWhileRecording: (sessionId) => captureChatWhileRecording(sessionId),
  openUrl: (url) => opener2Commands.openUrl(url, null),
  watchSchedule: watchScheduledMeetings,
});

async function sessionFacts(sessionId: string, db: DbBridge): Promise<{ id: string; title: string } | null> {
  const [row] = await execute<{ title: string }>("SELECT title FROM sessions WHERE id = ? AND deleted_at IS NULL", [sessionId], db);
  return row ? { id: sessionId, title: row.title } : null;
}

/** Starts everything; gives the function that stops it. */
export function startWindowNotices(overrides: Partial<NoticeDeps> = {}): { stop: Unlisten; automatic: AutomaticRecordings } {
  const deps: NoticeDeps = { ...bridgeNoticeDeps(overrides.db ?? bridgeDb), ...overrides, controller: overrides.controller ?? captureController() };
  const { controller } = deps;
  const warn = (what: string) => (reason: unknown) => console.warn(`[notifications] ${what}:`, reason);
  const show = (notice: Notification | null) => {
    if (notice) void deps.show(notice).catch(warn("a notice was not shown"));
  };
  const settings = () => deps.loadSettings();

  const automatic = new AutomaticRecordings(controller, {
    db: deps.db,
    // A discarded recording's session goes: its page gives way to the list before its audio is deleted.
    discard: {
      ...deps.discard,
      beforeDelete: (sessionId) => {
        if (deps.currentPath() === sessionPath(sessionId)) deps.navigate("/app");
      },
    },
    onOpened: (capture) => deps.navigate(sessionPath(capture.sessionId)),
    onStarted: (capture) => {
      void settings().then((document) => show(recordingStartedNotice(document, { id: capture.sessionId, title: capture.initialTitle })), warn("the settings were not read"));
    },
  });

  const onDetect = async (event: DetectEvent) => {
    switch (event.type) {
      case "micDetected":
        // A recording already runs: nothing to offer.
        if (controller.state.phase !== "idle") return;
        show(meetingDetectedNotice(await settings(), event.key, event.apps));
        return;
      case "micStopped":
        automatic.micStopped(event.apps, member<boolean>(await settings(), "general", "auto_stop_meetings"));
        return;
      case "sleepStateChanged":
        if (event.value) await controller.stop();
        return;
      case "micMuted":
        controller.showMuted(event.value);
        return;
    }
  };

  const onNotification = (event: NotificationEvent) => {
    // The notices of this window offer no options: the entry past them is index 0.
    const effect = notificationEffect(event, 0);
    if (effect.kind === "start-automatic") void automatic.start(effect.apps).catch(warn("the meeting's recording did not start"));
    else if (effect.kind === "open-session") deps.navigate(sessionPath(effect.sessionId));
    else if (effect.kind === "event-notes") deps.navigate(eventRecordingPath(effect.eventId));
    else if (effect.kind === "new-session") deps.navigate("/app/new");
  };

  const announce = async (sessionId: string, compose: (document: SettingsDocument, session: { id: string; title: string }) => Notification | null) => {
    const [document, session] = await Promise.all([settings(), sessionFacts(sessionId, deps.db)]);
    if (!session) return;
    show(compose(document, session));
    const sound = completionSound(document);
    if (sound) await deps.playSound(sound).catch(warn("the completion sound did not play"));
  };

  // The meeting chat is read while any recording runs and the setting is on (as it was at the start).
  let chat: { sessionId: string; stop: Unlisten } | null = null;
  const followChat = () => {
    const view = controller.state;
    const running = view.phase === "recording" && view.sessionId !== null ? view.sessionId : null;
    if (chat && chat.sessionId !== running) {
      chat.stop();
      chat = null;
    }
    if (running && !chat) {
      const sessionId = running;
      chat = { sessionId, stop: () => undefined };
      const current = chat;
      void settings().then((document) => {
        if (chat !== current) return;
        if (member<boolean>(document, "general", "capture_meeting_chat")) current.stop = deps.chatWhileRecording(sessionId);
      }, warn("the settings were not read"));
    }
  };

  const unlisten: Unlisten[] = [
    ((unsubscribe) => () => void unsubscribe())(controller.subscribe(followChat)),
    onBatchTranscriptionCompleted((done) => void announce(done.sessionId, (document, session) => transcriptionCompleteNotice(document, session, done.transcriptId)).catch(warn("the transcription notice failed"))),
    onNotesGenerated((done) => {
      // The user watching the notes being written on their session's page is told nothing more.
      if (deps.windowShown() && deps.currentPath() === sessionPath(done.sessionId)) return;
      void announce(done.sessionId, (document, session) => notesReadyNotice(document, session, `${done.documentId}:${Date.now()}`)).catch(warn("the notes notice failed"));
    }),
  ];
  unlisten.push(
    deps.watchSchedule({
      now: () => Date.now(),
      readEvents: (from, to) => execute<StoredEvent & Record<string, unknown>>(SCHEDULED_EVENTS_SQL, [from, to], deps.db),
      settings: async () => scheduleSettings(await settings()),
      capturing: () => controller.state.phase !== "idle" || automatic.capture !== null,
      act: (action) => {
        if (action.kind === "notice") show(eventNotice(action.event, action.startsAtMs));
        else if (action.kind === "record") void automatic.start([], { id: action.event.id, title: action.event.title }).catch(warn("the scheduled meeting's recording did not start"));
        else void deps.openUrl(action.link).catch(warn("the meeting link did not open"));
      },
    }),
  );
  unlisten.push(deps.listenDetect((event) => void onDetect(event).catch(warn("a detection was not handled"))), deps.listenNotification(onNotification));
  followChat();
  return {
    automatic,
    stop: () => {
      for (const stop of unlisten) stop();
      automatic.dispose();
      chat?.stop();
    },
  };
}
