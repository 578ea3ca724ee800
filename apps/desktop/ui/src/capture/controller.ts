// The main window's view of the capture runtime: starts and stops a recording, follows its events,
// keeps the live journal and folds it when the recording stops. One instance per window; pages read
// its state with `useCapture`.

import { useSyncExternalStore } from "react";
import { bridgeDb, execute, type DbBridge } from "../data/db";
import { sttProvider } from "../data/providers";
import { readSttKey } from "../data/secrets";
import { bridgeSettings, member, normalizeDocument, spokenLanguages, type SettingsDocument } from "../data/settings";
import { exitFlush } from "../app-exit";
import { describeCommandError, failedStepText, givesAdvice, withAdvice } from "../command-errors";
import { uuidV4 } from "../ids";
import { appendDelta, closeInterruptedTranscripts, foldJournal } from "./journal";
import { connectionErrorProblem, degradedProblem, type LiveProblem } from "./live-problems";
import { buildAudioOnlyParams, buildCaptureParams, captureSetupProblem } from "./params";
import { readParticipantHumanIds } from "../data/participants";
import type {
  CaptureDataEvent,
  CaptureLifecycleEvent,
  CaptureStatusEvent,
  LiveTranscriptSegment,
  LiveTranscriptSegmentDelta,
} from "../bindings";
import { captureRuntime, type CaptureRuntime } from "./runtime";
import { listeningHooks, type ListeningHooks } from "./hooks";
import { captureMarker, removeCaptureMarker, removeStaleCaptureMarkers, writeCaptureMarker } from "./lifecycle-marker";
import { bridgeActivityCommands, captureActivityKey, endSyncActivity, beginSyncActivity, type SyncActivity, type SyncActivityCommands } from "../sync/activity";
import { syncLog } from "../sync/diagnostics";
import { SESSION_WORKSPACE_SQL } from "../data/workspace";
import { brevantoCommands, type Result } from "../bindings";
import { announcement } from "../announcement";

// A non-fatal audio error with this prefix means the audio file stopped being written for a while.
const AUDIO_SAVING_INTERRUPTED = "audio_storage_unavailable:";

/** Why saving the audio was interrupted, told from such an error (its cause in the user's words), or null
 * for any other text. */
function audioSavingCause(error: string): string | null {
  return error.startsWith(AUDIO_SAVING_INTERRUPTED) ? errorText(error.slice(AUDIO_SAVING_INTERRUPTED.length).trim(), null) : null;
}

export type CapturePhase = "idle" | "starting" | "recording" | "finalizing";
/** "unknown": picked up after a reload, before the runtime says anything about the connection. */
export type Connection = "none" | "unknown" | "connecting" | "connected" | "lost";

export interface CaptureView {
  phase: CapturePhase;
  sessionId: string | null;
  transcriptId: string | null;
  providerName: string;
  connection: Connection;
  requestedLive: boolean;
  liveActive: boolean;
  /** Why live transcription is off or degraded; the recording itself goes on. */
  notice: LiveProblem | null;
  /** A failure the user has to act on. */
  error: string | null;
  /** The error says the transcription settings are missing: Settings can mend it, or a recording of audio only goes on without them. */
  setupNeeded: boolean;
  /** Tries to reach the provider that failed in a row (the start's included); 0 while connected. */
  failedTries: number;
  /** Input level, 0 to 1. */
  level: number;
  segments: LiveTranscriptSegment[];
  /** The capture's microphone is muted: the provider receives silence. */
  muted: boolean;
  /** The share of microphone audio lost in the latest report, 0 to 1; null before any report. */
  dropoutRatio: number | null;
  /** Whether the microphone hears only the user (false: it also picks up the speakers); null until known. */
  micIsolated: boolean | null;
}

export const IDLE: CaptureView = {
  phase: "idle",
  sessionId: null,
  transcriptId: null,
  providerName: "",
  connection: "none",
  requestedLive: false,
  liveActive: false,
  notice: null,
  error: null,
  setupNeeded: false,
  failedTries: 0,
  level: 0,
  segments: [],
  muted: false,
  dropoutRatio: null,
  micIsolated: null,
};

export const MAX_LIVE_SEGMENTS = 200;
// The back end sends each level × 1000, so 1000 is the top of the meter.
const AMPLITUDE_FULL_SCALE = 1000;

function providerName(id: string | null | undefined): string {
  if (!id) return "the transcription provider";
  return sttProvider(id)?.name ?? id;
}

/** Live segments after a delta: replaced and removed ids go, upserts are added, sorted by start, end, id; the latest 200 stay. */
export function applySegmentDelta(segments: LiveTranscriptSegment[], delta: LiveTranscriptSegmentDelta): LiveTranscriptSegment[] {
  const gone = new Set([...delta.removed_ids, ...delta.upserts.map((segment) => segment.id)]);
  const next = [...segments.filter((segment) => !gone.has(segment.id)), ...delta.upserts];
  next.sort((a, b) => a.start_ms - b.start_ms || a.end_ms - b.end_ms || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return next.length > MAX_LIVE_SEGMENTS ? next.slice(next.length - MAX_LIVE_SEGMENTS) : next;
}

function errorText(reason: unknown, secret: string | null): string {
  let text = typeof reason === "string" ? reason : reason instanceof Error ? reason.message : JSON.stringify(reason);
  if (secret) text = text.split(secret).join("…");
  return describeCommandError(text).replace(/[.\s]+$/, "");
}

export interface ControllerDeps {
  runtime: CaptureRuntime;
  db: DbBridge;
  loadSettings: () => Promise<SettingsDocument>;
  readKey: (provider: string) => Promise<string | null>;
  now: () => number;
  newId: () => string;
  /** Waits before the snapshot is asked again. */
  pause: (ms: number) => Promise<void>;
  /** The user's hooks around listening. */
  hooks: ListeningHooks;
  /** Sync is told of each capture, so that it yields to it. */
  activities: SyncActivityCommands;
  /** The team plugin is told which session records (so teammates cannot invite this device meanwhile and
   * its clock is sampled), and when none does. A failure is a console warning. */
  setTeamRecording: (sessionId: string | null, startedAtMs: number | null) => Promise<Result<null, string>>;
}

/** The capture runtime may still be starting when a window opens (its root actor runs the start-up clean-up first). */
/** A recording this window saw start has stopped, with its start and end (Unix milliseconds). */
export interface RecordingEnd {
  sessionId: string;
  startedAtMs: number;
  endedAtMs: number;
}

/** Announced once the recording's transcript is saved; the team's follow-up listens. */
export const recordingEnded = announcement<RecordingEnd>("A listener of the recording's end failed");

export const SNAPSHOT_ATTEMPTS = 10;
export const SNAPSHOT_RETRY_MS = 1_000;

const defaultDeps = (): ControllerDeps => ({
  runtime: captureRuntime(),
  db: bridgeDb,
  loadSettings: async () => normalizeDocument(await bridgeSettings.load()),
  readKey: readSttKey,
  now: () => Date.now(),
  newId: uuidV4,
  pause: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  hooks: listeningHooks(),
  activities: bridgeActivityCommands,
  setTeamRecording: (sessionId, startedAtMs) => brevantoCommands.setRecording(sessionId, startedAtMs),
});

export class CaptureController {
  private view: CaptureView = IDLE;
  private readonly subscribers = new Set<() => void>();
  private unlisten: (() => void)[] = [];
  private attaching: Promise<void> | null = null;
  /** Journal writes in arrival order; the fold waits for them. */
  private writes: Promise<unknown> = Promise.resolve();
  private readonly deps: ControllerDeps;
  /** Transcript rows opened before this are not this window's own. */
  private readonly createdAt: number;
  /** The provider of the recording followed, whose key a new one replaces. */
  private providerId: string | null = null;
  /** The captures this page announced to sync, by activity key, until each has ended. */
  private readonly announced = new Map<string, SyncActivity>();
  /** The recording's start as told to the team, for the announcement of its end. */
  private started: { sessionId: string; startedAtMs: number } | null = null;
  /** Stop was pressed while the recording was still starting: the capture stops once the runtime has it. */
  private stopWanted = false;

  constructor(deps: Partial<ControllerDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
    this.createdAt = this.deps.now();
  }

  get state(): CaptureView {
    return this.view;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.subscribers.add(listener);
    return () => this.subscribers.delete(listener);
  };

  private set(changes: Partial<CaptureView>): void {
    this.view = { ...this.view, ...changes };
    for (const listener of this.subscribers) listener();
  }

  /**
   * Listens to the runtime's events, then reads its snapshot, so that a reload mid-recording picks the
   * recording up. Every call answers the first one's promise: it settles once the snapshot was read.
   */
  attach(): Promise<void> {
    this.attaching ??= this.attachOnce();
    return this.attaching;
  }

  private async attachOnce(): Promise<void> {
    this.listen();
    const { runtime } = this.deps;
    let snapshot;
    for (let attempt = 1; !snapshot; attempt++) {
      try {
        snapshot = await runtime.getCaptureSnapshot();
      } catch {
        // No runtime to ask (yet): nothing is recording as far as this window knows, and what an earlier
        // run left open is closed once the runtime answers.
        if (attempt >= SNAPSHOT_ATTEMPTS) return;
        await this.deps.pause(SNAPSHOT_RETRY_MS);
      }
    }
    // Transcripts an earlier run left open are closed before this window starts a recording of its own.
    await closeInterruptedTranscripts([snapshot.activeSessionId, ...snapshot.finalizingSessionIds], this.createdAt, this.deps.db).catch(
      () => undefined, // tried again at the next start
    );
    // So are the lifecycle markers of captures that no longer run (the app quit or crashed mid-capture).
    const running = [snapshot.activeSessionId, ...snapshot.finalizingSessionIds, this.view.phase === "idle" ? null : this.view.sessionId];
    await removeStaleCaptureMarkers(running.filter((id): id is string => !!id), this.deps.db).catch((reason: unknown) =>
      syncLog.warn("capture markers of ended captures were not removed", reason),
    );
    if (snapshot.state === "inactive" || this.view.phase !== "idle") return;
    const sessionId = snapshot.activeSessionId ?? snapshot.finalizingSessionIds[0];
    if (!sessionId) return;
    this.set({
      phase: snapshot.state === "active" ? "recording" : "finalizing",
      sessionId,
      requestedLive: snapshot.requestedLiveTranscription ?? false,
      liveActive: snapshot.liveTranscriptionActive ?? false,
      connection: "unknown",
      segments: snapshot.liveSegmentsSessionId === sessionId ? (snapshot.liveSegments ?? []) : [],
    });
    void this.readMuted(sessionId);
    await this.adoptTranscript(sessionId);
  }

  private listen(): void {
    if (this.unlisten.length > 0) return;
    const { runtime } = this.deps;
    this.unlisten = [
      runtime.onLifecycle((event) => void this.onLifecycle(event)),
      runtime.onStatus((event) => this.onStatus(event)),
      runtime.onData((event) => this.onData(event)),
    ];
  }

  detach(): void {
    for (const unlisten of this.unlisten) unlisten();
    this.unlisten = [];
  }

  /** The open transcript row of a recording this window did not start (after a reload). */
  private async adoptTranscript(sessionId: string): Promise<void> {
    const [row] = await execute<{ id: string; provider: string }>(
      "SELECT id, provider FROM transcripts WHERE session_id = ? AND ended_at_ms IS NULL AND deleted_at IS NULL " +
        "ORDER BY started_at_ms DESC LIMIT 1",
      [sessionId],
      this.deps.db,
    ).catch(() => []);
    if (row && this.view.sessionId === sessionId) {
      this.providerId = row.provider;
      this.set({ transcriptId: row.id, providerName: providerName(row.provider) });
    }
  }

  /** The microphone's mute state as the runtime has it (a reload, or a recording that just started). */
  private async readMuted(sessionId: string): Promise<void> {
    const muted = await this.deps.runtime.getMicMuted().catch(() => null);
    if (muted !== null && this.ours(sessionId) && this.view.phase === "recording") this.set({ muted });
  }

  /** The system says the microphone was muted or unmuted: shown as the capture's mute state. */
  showMuted(muted: boolean): void {
    if (this.view.phase !== "idle") this.set({ muted });
  }

  /** Mutes or unmutes the running recording's microphone. */
  async setMuted(muted: boolean): Promise<void> {
    if (this.view.phase !== "recording") return;
    try {
      await this.deps.runtime.setMicMuted(muted);
      this.set({ muted });
    } catch (reason) {
      this.set({ error: failedStepText(`The microphone could not be ${muted ? "muted" : "unmuted"}`, reason, undefined, (r) => errorText(r, null)) });
    }
  }

  /**
   * Hands a provider's new key to the running recording when it transcribes with that provider.
   * Resolves true when the recording took it, false when no recording of that provider runs.
   */
  async handOverKey(provider: string, apiKey: string): Promise<boolean> {
    const sessionId = this.view.sessionId;
    if (!sessionId || (this.view.phase !== "recording" && this.view.phase !== "starting") || this.providerId !== provider) return false;
    try {
      await this.deps.runtime.updateCaptureCredentials(sessionId, apiKey);
      return true;
    } catch (reason) {
      throw new Error(errorText(reason, apiKey));
    }
  }

  /**
   * Tells the running recording, when it transcribes with that provider, that the provider's server
   * address changed: the back end hands it the address now confirmed. Resolves "now" when the
   * recording, not connected, tries it at once; "next" when live transcription runs and keeps its
   * connection until it has to reconnect; false when no recording of that provider runs.
   */
  async handOverAddress(provider: string): Promise<"now" | "next" | false> {
    const sessionId = this.view.sessionId;
    if (!sessionId || (this.view.phase !== "recording" && this.view.phase !== "starting") || this.providerId !== provider) return false;
    const connected = this.view.liveActive && this.view.connection !== "lost";
    try {
      await this.deps.runtime.updateCaptureCredentials(sessionId, "");
      return connected ? "next" : "now";
    } catch (reason) {
      throw new Error(errorText(reason, null));
    }
  }

  /** Starts a recording; `audioOnly` records without live transcription (no provider needed), to be transcribed later. */
  async start(sessionId: string, { audioOnly = false }: { audioOnly?: boolean } = {}): Promise<void> {
    if (this.view.phase !== "idle") return;
    this.listen();
    this.set({ ...IDLE, phase: "starting", sessionId });
    this.stopWanted = false;
    let key: string | null = null;
    let transcriptId: string | null = null;
    try {
      const document = await this.deps.loadSettings();
      if (audioOnly) {
        this.providerId = null;
        const params = buildAudioOnlyParams(sessionId, document, await readParticipantHumanIds(sessionId, this.deps.db));
        await this.announceCapture(sessionId, null);
        await this.deps.hooks.beforeListeningStarted(sessionId);
        await this.deps.runtime.startCapture(params);
        await this.stopIfWanted();
        return;
      }
      const provider = member<string | null>(document, "ai", "current_stt_provider");
      key = provider ? await this.deps.readKey(provider) : null;
      const problem = captureSetupProblem(document, key);
      if (problem) {
        this.set({ ...IDLE, error: problem, setupNeeded: true });
        return;
      }
      const params = buildCaptureParams(sessionId, document, key!, await readParticipantHumanIds(sessionId, this.deps.db));
      transcriptId = this.deps.newId();
      await this.announceCapture(sessionId, transcriptId);
      await execute(
        "INSERT INTO main.transcripts (id, workspace_id, session_id, source, provider, model, language, started_at_ms) " +
          `VALUES (?, ${SESSION_WORKSPACE_SQL}, ?, 'live', ?, ?, ?, ?)`,
        [transcriptId, sessionId, sessionId, provider, params.model, spokenLanguages(document)[0] ?? "", this.deps.now()],
        this.deps.db,
      );
      this.providerId = provider;
      this.set({ transcriptId, providerName: providerName(provider) });
      await this.deps.hooks.beforeListeningStarted(sessionId);
      await this.deps.runtime.startCapture(params);
      await this.stopIfWanted();
    } catch (reason) {
      if (transcriptId) await execute("DELETE FROM transcripts WHERE id = ?", [transcriptId], this.deps.db).catch(() => undefined);
      await this.captureEnded(sessionId, transcriptId);
      this.set({ ...IDLE, error: `The recording did not start: ${withAdvice(errorText(reason, key), "Check the settings and try again")}.` });
    }
  }

  /**
   * Tells sync that a capture starts (it drains what it has in flight, 2 s at most), then writes the
   * capture's lifecycle marker before its transcript row, so that sync holds the transcript back until
   * the capture has ended. Neither stops the capture when it fails: that is a warning.
   */
  private async announceCapture(sessionId: string, transcriptId: string | null): Promise<void> {
    const key = captureActivityKey(sessionId, transcriptId);
    this.announced.set(key, await beginSyncActivity("capture", key, this.deps.activities));
    await writeCaptureMarker(captureMarker(sessionId, transcriptId, this.deps.now()), this.deps.db).catch((reason: unknown) => syncLog.warn(`the capture marker of session ${sessionId} was not written`, reason));
  }

  /** The capture is over (stopped, or never started): its marker goes, and sync may run again. Never rejects. */
  private async captureEnded(sessionId: string, transcriptId: string | null): Promise<void> {
    this.tellTeam(null, null);
    await removeCaptureMarker(sessionId, this.deps.db).catch((reason: unknown) => syncLog.warn(`the capture marker of session ${sessionId} was not removed`, reason));
    // One this page announced ends through its handle, which lets this page's count of activities
    // drop; one picked up after a reload is ended directly.
    const key = captureActivityKey(sessionId, transcriptId);
    const announced = this.announced.get(key);
    this.announced.delete(key);
    await (announced ? announced.end() : endSyncActivity("capture", key, this.deps.activities));
  }

  private tellTeam(sessionId: string | null, startedAtMs: number | null): void {
    void Promise.resolve()
      .then(() => this.deps.setTeamRecording(sessionId, startedAtMs))
      .then((outcome) => {
        if (outcome.status === "error") console.warn("team_recording_not_set", outcome.error);
      })
      .catch((reason: unknown) => console.warn("team_recording_not_set", reason));
  }

  /**
   * A Stop pressed before the runtime was asked to capture reached no capture: now that the runtime has
   * one, it stops it, through the stop a recording always takes.
   */
  private async stopIfWanted(): Promise<void> {
    if (!this.stopWanted) return;
    this.stopWanted = false;
    await this.stop();
  }

  async stop(): Promise<void> {
    if (this.view.phase !== "recording" && this.view.phase !== "starting") return;
    if (this.view.phase === "starting") this.stopWanted = true;
    const sessionId = this.view.sessionId;
    try {
      await this.deps.runtime.stopCapture();
      if (sessionId) this.deps.hooks.afterListeningStopped(sessionId);
    } catch (reason) {
      this.set({ error: failedStepText("The recording did not stop", reason, undefined, (r) => errorText(r, null)) });
    }
  }

  private ours(sessionId: string): boolean {
    return this.view.sessionId === sessionId;
  }

  private async onLifecycle(event: CaptureLifecycleEvent): Promise<void> {
    if (event.type === "started") {
      this.onStarted(event);
      return;
    }
    if (!this.ours(event.session_id)) return;
    if (event.type === "finalizing") {
      this.set({ phase: "finalizing", level: 0 });
      return;
    }
    // Stopped: the journal's writes land first, then the fold makes the words the transcript's own.
    const transcriptId = this.view.transcriptId;
    const endedAtMs = this.deps.now();
    // A user's stop after saving the audio was interrupted ends with that interruption as its reason.
    const savingCause = event.error ? audioSavingCause(event.error) : null;
    const stopError = savingCause
      ? `The recording stopped; saving its audio had been interrupted: ${savingCause}.`
      : event.error
        ? `The recording stopped with an error: ${errorText(event.error, null)}.`
        : null;
    this.set({ phase: "finalizing", level: 0 });
    const finishing = (async () => {
      try {
        await this.writes;
        if (!transcriptId) return null;
        await foldJournal(transcriptId, this.deps.db);
        await execute("UPDATE transcripts SET ended_at_ms = ? WHERE id = ? AND ended_at_ms IS NULL", [this.deps.now(), transcriptId], this.deps.db);
        return null;
      } finally {
        // The transcript is whole (or as whole as it gets): sync may publish it.
        await this.captureEnded(event.session_id, transcriptId);
      }
    })();
    let foldError: string | null = null;
    try {
      await exitFlush.trackPendingWork(finishing);
    } catch (reason) {
      foldError = `The transcript was not saved completely: ${errorText(reason, null)}. Its words stay in the live journal.`;
    }
    this.set({ ...IDLE, error: foldError ?? stopError });
    const started = this.started;
    this.started = null;
    if (started?.sessionId === event.session_id) recordingEnded.announce({ ...started, endedAtMs });
  }

  /**
   * The runtime says "started" once when the recording starts and again each time live transcription
   * fails or comes back. Only the first one starts the recording here; a later one changes no more
   * than whether live transcription runs and why not, and only when that changed.
   */
  private onStarted(event: Extract<CaptureLifecycleEvent, { type: "started" }>): void {
    if (this.view.phase === "idle") {
      // A recording this window did not start (another window, the tray): follow it.
      this.set({ ...IDLE, sessionId: event.session_id });
      void this.adoptTranscript(event.session_id);
    } else if (!this.ours(event.session_id)) return;
    const notice = event.degraded ? degradedProblem(event.degraded, this.view.providerName || providerName(null)) : null;
    // Each failed try to reach the provider comes as a start event with its reason.
    const failedTries = event.degraded ? this.view.failedTries + 1 : 0;
    if (this.view.phase === "recording") {
      const live = { requestedLive: event.requested_live_transcription, liveActive: event.live_transcription_active };
      const sameNotice = JSON.stringify(notice) === JSON.stringify(this.view.notice);
      if (live.requestedLive === this.view.requestedLive && live.liveActive === this.view.liveActive && sameNotice && failedTries === this.view.failedTries) return;
      this.set({ ...live, notice: sameNotice ? this.view.notice : notice, failedTries });
      return;
    }
    // A start event after the stop began belongs to the recording that is ending.
    if (this.view.phase === "finalizing") return;
    this.started = { sessionId: event.session_id, startedAtMs: this.deps.now() };
    this.tellTeam(event.session_id, this.started.startedAtMs);
    this.set({
      phase: "recording",
      requestedLive: event.requested_live_transcription,
      liveActive: event.live_transcription_active,
      notice,
      failedTries,
    });
    void this.readMuted(event.session_id);
  }

  private onStatus(event: CaptureStatusEvent): void {
    if (!this.ours(event.session_id)) return;
    switch (event.type) {
      case "connecting":
        this.set({ connection: "connecting" });
        break;
      case "connected":
        // Live transcription runs again: whatever stopped it is over.
        this.set({ connection: "connected", liveActive: this.view.requestedLive || this.view.liveActive, notice: null, failedTries: 0 });
        break;
      case "connection_error": {
        const notice = connectionErrorProblem(event.error, this.view.providerName || providerName(null));
        const same = this.view.connection === "lost" && JSON.stringify(notice) === JSON.stringify(this.view.notice);
        if (!same) this.set({ connection: "lost", notice });
        break;
      }
      case "audio_error": {
        if (event.is_fatal) {
          this.set({ error: `The audio could not be recorded: ${errorText(event.error, null)}.` });
          break;
        }
        const cause = audioSavingCause(event.error);
        if (cause === null) break;
        // A cause that tells what to do (a read-only disk, a folder Brevanto may not write) says so itself.
        const advice = givesAdvice(cause) ? "" : "; check that the disk has free space";
        this.set({ error: `Saving the audio was interrupted: ${cause}. The recording goes on${advice}.` });
        break;
      }
      default:
        break;
    }
  }

  private onData(event: CaptureDataEvent): void {
    if (!this.ours(event.session_id)) return;
    switch (event.type) {
      case "audio_amplitude":
        if (this.view.phase === "recording")
          this.set({ level: Math.min(1, Math.max(event.mic, event.speaker) / AMPLITUDE_FULL_SCALE) });
        break;
      case "transcript_segment_delta":
        this.set({ segments: applySegmentDelta(this.view.segments, event.delta) });
        break;
      case "mic_muted":
        this.set({ muted: event.value });
        break;
      case "mic_isolated":
        this.set({ micIsolated: event.value });
        break;
      case "mic_dropouts":
        // A ratio the back end could not compute arrives as null.
        if (typeof event.ratio === "number" && Number.isFinite(event.ratio)) this.set({ dropoutRatio: Math.min(1, Math.max(0, event.ratio)) });
        break;
      case "transcript_delta": {
        const transcriptId = this.view.transcriptId;
        if (!transcriptId) break;
        const write = this.writes.then(() => appendDelta(transcriptId, event.delta, this.deps.db, this.deps.newId));
        this.writes = write.catch((reason: unknown) =>
          this.set({ error: `Live words were not saved: ${errorText(reason, null)}.` }),
        );
        exitFlush.trackPendingWork(this.writes);
        break;
      }
      default:
        break;
    }
  }
}

/** One line saying what the recording is doing. */
export function captureStatusText(view: CaptureView): string {
  const provider = view.providerName || "the transcription provider";
  switch (view.phase) {
    case "idle":
      return "Not recording";
    case "starting":
      return "Starting the recording…";
    case "finalizing":
      return "Finishing the transcript…";
    case "recording":
      if (!view.requestedLive) return "Recording, without live transcription";
      if (!view.liveActive) return "Recording · Live transcription is off";
      if (view.connection === "connected") return `Recording · Connected to ${provider}`;
      if (view.connection === "lost") return `Recording · Reconnecting to ${provider}…`;
      if (view.connection === "unknown") return `Recording · Live transcription with ${provider}`;
      return `Recording · Connecting to ${provider}…`;
  }
}

let shared: CaptureController | null = null;

/** The window's controller, listening from its first use. */
export function captureController(): CaptureController {
  if (!shared) {
    shared = new CaptureController();
    void shared.attach();
  }
  return shared;
}

export function useCapture(controller: CaptureController = captureController()): CaptureView {
  return useSyncExternalStore(controller.subscribe, () => controller.state);
}
