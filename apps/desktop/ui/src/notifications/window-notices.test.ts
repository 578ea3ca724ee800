import { describe, expect, it, vi } from "vitest";
import type { DetectEvent, Notification, NotificationEvent } from "../bindings";
import type { CaptureController, CaptureView } from "../capture/controller";
import { IDLE } from "../capture/controller";
import { notifyBatchTranscriptionCompleted } from "../capture/transcription-completed";
import { notifyNotesGenerated } from "../notes/notes-generated";
import type { DbBridge } from "../data/db";
import type { SettingsDocument } from "../data/settings";
import type { StoredEvent } from "../calendar/events";
import type { ScheduleDeps } from "../calendar/scheduled";
import { startWindowNotices } from "./window-notices";

const ZOOM = { id: "zoom", name: "zoom" };

/** A controller that records as told: start moves to "recording", stop back to idle. */
function fakeController() {
  let view: CaptureView = IDLE;
  const listeners = new Set<() => void>();
  const set = (changes: Partial<CaptureView>) => {
    view = { ...view, ...changes };
    for (const listener of listeners) listener();
  };
  const controller = {
    get state() {
      return view;
    },
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start: vi.fn(async (sessionId: string) => set({ ...IDLE, phase: "recording", sessionId })),
    stop: vi.fn(async () => set({ ...IDLE })),
    showMuted: vi.fn((muted: boolean) => set({ muted })),
  };
  return { controller, set };
}

function fakeDb(): DbBridge & { statements: [string, unknown[]][] } {
  const statements: [string, unknown[]][] = [];
  return {
    statements,
    execute: async (sql: string, params: unknown[]) => {
      statements.push([sql, params]);
      if (sql.startsWith("SELECT title FROM sessions")) return [{ title: "Design review" }];
      return [];
    },
    executeTransaction: async () => [],
    subscribe: async () => ({ id: "x" }),
    unsubscribe: async () => null,
    channel: () => ({}) as never,
  };
}

function setup(document: SettingsDocument = {}, view: { path: string; shown: boolean } = { path: "/app", shown: true }) {
  const { controller } = fakeController();
  const shown: Notification[] = [];
  let detect: (event: DetectEvent) => void = () => undefined;
  let action: (event: NotificationEvent) => void = () => undefined;
  const navigate = vi.fn();
  const playSound = vi.fn(async () => null);
  const chat = vi.fn(() => () => undefined);
  const db = fakeDb();
  const openUrl = vi.fn(async () => null);
  let schedule: ScheduleDeps | null = null;
  const started = startWindowNotices({
    openUrl,
    watchSchedule: (deps) => {
      schedule = deps;
      return () => undefined;
    },
    controller: controller as unknown as CaptureController,
    db,
    loadSettings: async () => document,
    show: async (notice) => shown.push(notice),
    playSound,
    listenDetect: (handler) => {
      detect = handler;
      return () => undefined;
    },
    listenNotification: (handler) => {
      action = handler;
      return () => undefined;
    },
    navigate,
    currentPath: () => view.path,
    windowShown: () => view.shown,
    chatWhileRecording: chat,
    discard: { hasSpeech: async () => true, deleteAudio: async () => false, readHoldings: async () => null, deleteSession: async () => undefined },
  });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { controller, shown, detect: (e: DetectEvent) => detect(e), action: (e: NotificationEvent) => action(e), navigate, playSound, chat, db, started, settle, openUrl, schedule: () => schedule! };
}

describe("the window's notices", () => {
  it("announces a scheduled meeting, takes notes of it when accepted, and records and joins it at its start", async () => {
    const t = setup({ general: { auto_join_scheduled_meetings: true } });
    const event = { id: "google:c1:primary:e1", title: "Design review", started_at: "2026-03-10T10:00:00Z", location: "", participants_json: "[]", meeting_link: "https://meet.example.com/x" } as StoredEvent;
    expect(await t.schedule().settings()).toEqual({ notice: true, autoStart: true, autoJoin: true });
    t.schedule().act({ kind: "notice", event, startsAtMs: Date.parse(event.started_at) });
    await t.settle();
    expect(t.shown.map((n) => [n.key, n.action_label])).toEqual([["event:google:c1:primary:e1", "Take notes"]]);
    t.action({ type: "notification_accept", key: "event:google:c1:primary:e1", source: t.shown[0]!.source });
    expect(t.navigate).toHaveBeenCalledWith("/app/new?calendarEventId=google%3Ac1%3Aprimary%3Ae1&record=true");

    expect(t.schedule().capturing()).toBe(false);
    t.schedule().act({ kind: "record", event });
    t.schedule().act({ kind: "join", event, link: event.meeting_link });
    await t.settle();
    const sessionId = t.controller.start.mock.calls[0]![0];
    expect(t.db.statements.some(([sql, params]) => sql.startsWith("UPDATE main.sessions SET title") && params[0] === "Design review" && params[1] === sessionId)).toBe(true);
    expect(t.db.statements.some(([sql, params]) => sql.includes("INSERT") && params.includes("google:c1:primary:e1"))).toBe(true);
    expect(t.openUrl).toHaveBeenCalledWith("https://meet.example.com/x");
    expect(t.schedule().capturing()).toBe(true);
    // The meeting's recording is not stopped by a detected application letting go of the microphone.
    t.detect({ type: "micStopped", key: "k1", apps: [ZOOM] } as DetectEvent);
    await t.settle();
    expect(t.controller.stop).not.toHaveBeenCalled();
    t.started.stop();
  });

  it("offers a detected meeting and records it when accepted, titled after the app", async () => {
    const t = setup();
    t.detect({ type: "micDetected", key: "k1", apps: [ZOOM], duration_secs: 15 });
    await t.settle();
    expect(t.shown.map((n) => [n.key, n.title])).toEqual([["k1", "Meeting detected"]]);
    t.action({ type: "notification_accept", key: "k1", source: t.shown[0]!.source });
    await t.settle();
    expect(t.controller.start).toHaveBeenCalledTimes(1);
    const sessionId = t.controller.start.mock.calls[0]![0];
    expect(t.db.statements.some(([sql, params]) => sql.startsWith("UPDATE main.sessions SET title") && params[0] === "Meeting with zoom" && params[1] === sessionId)).toBe(true);
    expect(t.navigate).toHaveBeenCalledWith(`/app/session/${sessionId}`);
    expect(t.shown.map((n) => n.title)).toEqual(["Meeting detected", "Taking notes"]);
    // While it records, a detection offers nothing.
    t.detect({ type: "micDetected", key: "k2", apps: [ZOOM], duration_secs: 15 });
    await t.settle();
    expect(t.shown).toHaveLength(2);
    t.started.stop();
  });

  it("records once when two detections are accepted at once, and opens the session before the recording starts", async () => {
    const t = setup();
    t.detect({ type: "micDetected", key: "k1", apps: [ZOOM], duration_secs: 15 });
    t.detect({ type: "micDetected", key: "k2", apps: [{ id: "slack", name: "Slack" }], duration_secs: 15 });
    await t.settle();
    expect(t.shown).toHaveLength(2);
    t.controller.start.mockImplementationOnce(async () => {
      // The page is there already: a recording that fails to start says why on it.
      expect(t.navigate).toHaveBeenCalledTimes(1);
    });
    t.action({ type: "notification_accept", key: "k1", source: t.shown[0]!.source });
    t.action({ type: "notification_accept", key: "k2", source: t.shown[1]!.source });
    await t.settle();
    await t.settle();
    expect(t.controller.start).toHaveBeenCalledTimes(1);
    t.started.stop();
  });

  it.each([
    [true, 1],
    [false, 0],
  ])("stops the automatic recording when its apps let go, with auto stop %s", async (autoStop, stops) => {
    const t = setup({ general: { auto_stop_meetings: autoStop } });
    const other = { id: "slack", name: "Slack" };
    await t.started.automatic.start([ZOOM, other]);
    t.detect({ type: "micStopped", apps: [ZOOM] });
    await t.settle();
    expect(t.controller.stop).not.toHaveBeenCalled();
    t.detect({ type: "micStopped", apps: [other] });
    await t.settle();
    expect(t.controller.stop).toHaveBeenCalledTimes(stops);
    t.started.stop();
  });

  it("stops any recording when the computer goes to sleep and shows a mute the system reports", async () => {
    const t = setup();
    await t.controller.start("s9");
    t.detect({ type: "micMuted", value: true });
    t.detect({ type: "sleepStateChanged", value: false });
    await t.settle();
    expect(t.controller.showMuted).toHaveBeenCalledWith(true);
    expect(t.controller.stop).not.toHaveBeenCalled();
    t.detect({ type: "sleepStateChanged", value: true });
    await t.settle();
    expect(t.controller.stop).toHaveBeenCalledTimes(1);
    t.started.stop();
  });

  it("announces a finished transcription with the sound, and neither when switched off", async () => {
    for (const [document, notices, sounds] of [
      [{}, 1, 1],
      [{ notification: { completion_sound: false } }, 1, 0],
      [{ notification: { transcription_complete: false } }, 0, 1],
      [{ notification: { disabled: true } }, 0, 0],
    ] as const) {
      const t = setup(document);
      notifyBatchTranscriptionCompleted({ sessionId: "s1", transcriptId: "t1", words: 3 });
      await t.settle();
      expect([t.shown.length, t.playSound.mock.calls.length]).toEqual([notices, sounds]);
      t.started.stop();
    }
  });

  it("announces generated notes unless the window shows their session's page", async () => {
    for (const [view, notices] of [
      [{ path: "/app/session/s1", shown: true }, 0],
      [{ path: "/app/session/s1", shown: false }, 1],
      [{ path: "/app/session/s2", shown: true }, 1],
      [{ path: "/app", shown: true }, 1],
    ] as const) {
      const t = setup({}, view);
      notifyNotesGenerated({ sessionId: "s1", documentId: "d1" });
      await t.settle();
      expect([view, t.shown.map((n) => n.title), t.playSound.mock.calls.length]).toEqual([view, notices ? ["Notes ready"] : [], notices]);
      t.started.stop();
    }
  });

  it("opens the session of a session notice, a new one from the menu's last entry", async () => {
    const t = setup();
    t.action({ type: "notification_confirm", key: "k", source: { type: "session", session_id: "s1" } });
    t.action({ type: "notification_option_selected", key: "k", source: null, selected_index: 0 });
    t.action({ type: "notification_dismiss", key: "k", source: { type: "session", session_id: "s1" } });
    expect(t.navigate.mock.calls).toEqual([["/app/session/s1"], ["/app/new"]]);
    t.started.stop();
  });

  it("reads the meeting chat while a recording runs, when the setting is on", async () => {
    for (const [on, reads] of [
      [true, 1],
      [false, 0],
    ] as const) {
      const t = setup({ general: { capture_meeting_chat: on } });
      await t.controller.start("s1");
      await t.settle();
      expect(t.chat).toHaveBeenCalledTimes(reads);
      if (on) expect(t.chat).toHaveBeenCalledWith("s1");
      t.started.stop();
    }
  });
});
