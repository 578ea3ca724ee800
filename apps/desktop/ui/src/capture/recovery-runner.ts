// The window's recovery of live transcripts. While the recording's live transcription is degraded, the
// finished recovery chunks are transcribed as files one at a time and their words journalled; stopping
// the recording ends that run (the back end stops the batch session "<id>:recovery" with it). A recording
// whose live transcription never failed leaves nothing to recover: its chunks are acknowledged once it
// stopped with its audio saved. Chunks of a recording that did fail stay for "Recover the missing transcript".

import { useSyncExternalStore } from "react";
import { transcriptionCommands, transcriptionEvents, type CaptureLifecycleEvent, type RecoveryAudioChunk } from "../bindings";
import { userErrorText } from "../command-errors";
import { bridgeDb, execute } from "../data/db";
import { uuidV4 } from "../ids";
import { loadBatchSetup } from "./batch-runs";
import { captureController, type CaptureController, type CaptureView } from "./controller";
import { foldJournal } from "./journal";
import { bridgeActivityCommands, withSyncActivity, type SyncActivityCommands } from "../sync/activity";
import { BatchRunStopped } from "./later-transcription";
import { liveTranscriptOfChunk, recoverChunks, type RecoveryDeps } from "./recovery";
import { onBatchTranscriptionCompleted } from "./transcription-completed";

/** How often the chunks are looked for while live transcription is degraded (the recorder closes one a minute). */
export const RECOVERY_POLL_MS = 10_000;

export function liveDegraded(view: CaptureView): boolean {
  return view.phase === "recording" && view.requestedLive && (view.notice !== null || view.connection === "lost");
}

export const recoveryDeps = (): RecoveryDeps => ({
  db: bridgeDb,
  listChunks: transcriptionCommands.listCaptureAudioChunks,
  acknowledgeChunk: transcriptionCommands.acknowledgeCaptureAudioChunk,
  start: transcriptionCommands.startTranscription,
  listen: (handler) => transcriptionEvents.transcriptionEvent((event) => handler(event.payload)),
  newId: uuidV4,
});

/** A live transcript for the recovered words of a capture that has none (its row was never written). */
async function newRecoveryTranscript(sessionId: string, provider: string, startedAt: number): Promise<string> {
  const id = uuidV4();
  await execute(
    "INSERT INTO main.transcripts (id, workspace_id, session_id, source, provider, model, language, started_at_ms, ended_at_ms) " +
      "SELECT ?, workspace_id, id, 'live', ?, '', '', ?, ? FROM main.sessions WHERE id = ?",
    [id, provider, startedAt, startedAt, sessionId],
  );
  return id;
}

export type RecoveryState =
  | { kind: "idle" }
  | { kind: "running"; chunks: number }
  | { kind: "recovered"; chunks: number; words: number }
  | { kind: "discarded" }
  | { kind: "failed"; text: string };

const NO_RECOVERY: RecoveryState = { kind: "idle" };

export class RecoveryRunner {
  private readonly states = new Map<string, RecoveryState>();
  private readonly subscribers = new Set<() => void>();
  /** Sessions whose live transcription was seen degraded during the recording that runs or just ended. */
  private readonly degraded = new Set<string>();
  private live: string | null = null;

  constructor(
    private readonly controller: CaptureController,
    private readonly deps: RecoveryDeps = recoveryDeps(),
    private readonly pause: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    private readonly activities: SyncActivityCommands = bridgeActivityCommands,
  ) {}

  attach(onLifecycle: (handler: (event: CaptureLifecycleEvent) => void) => () => void): void {
    this.controller.subscribe(() => this.follow(this.controller.state));
    onLifecycle((event) => {
      if (event.type === "stopped") void this.afterStop(event);
    });
  }

  subscribe = (listener: () => void): (() => void) => {
    this.subscribers.add(listener);
    return () => this.subscribers.delete(listener);
  };

  state(sessionId: string): RecoveryState {
    return this.states.get(sessionId) ?? NO_RECOVERY;
  }

  private set(sessionId: string, state: RecoveryState): void {
    this.states.set(sessionId, state);
    for (const listener of this.subscribers) listener();
  }

  private follow(view: CaptureView): void {
    if (!liveDegraded(view) || !view.sessionId || !view.transcriptId) return;
    this.degraded.add(view.sessionId);
    if (this.live === null) void this.duringRecording(view.sessionId, view.transcriptId);
  }

  private recording(sessionId: string): boolean {
    const view = this.controller.state;
    return view.phase === "recording" && view.sessionId === sessionId;
  }

  /** Passes over the finished chunks while the recording goes on degraded; ends with the recording. */
  private async duringRecording(sessionId: string, transcriptId: string): Promise<void> {
    this.live = sessionId;
    try {
      while (this.recording(sessionId) && liveDegraded(this.controller.state)) {
        const setup = await loadBatchSetup().catch(() => null);
        if (!setup || "problem" in setup) break;
        try {
          // Only the running capture's chunks: those of an earlier capture wait for "Recover the missing transcript".
          const ofChunk = await liveTranscriptOfChunk(sessionId, this.deps.db, async () => null);
          const ours = async (chunk: RecoveryAudioChunk) => ((await ofChunk(chunk)) === transcriptId ? transcriptId : null);
          const done = await recoverChunks(sessionId, ours, setup, this.deps, () => this.recording(sessionId));
          if (done.chunks > 0) this.set(sessionId, { kind: "recovered", chunks: done.chunks, words: done.words });
        } catch (reason) {
          if (reason instanceof BatchRunStopped) break;
          console.warn(`Recovering the live transcript of ${sessionId} failed: ${userErrorText(reason)}`);
        }
        await this.pause(RECOVERY_POLL_MS);
      }
    } finally {
      this.live = null;
      // Words journalled after the stop's fold are folded here.
      if (!this.recording(sessionId)) await foldJournal(transcriptId, this.deps.db).catch(() => undefined);
    }
  }

  /** After a recording whose live transcription held and whose audio was saved, its chunks are not needed. */
  private async afterStop(event: Extract<CaptureLifecycleEvent, { type: "stopped" }>): Promise<void> {
    const failed = this.degraded.delete(event.session_id);
    if (failed || event.error || !event.audio_path) return;
    const chunks = await this.deps.listChunks(event.session_id).catch(() => []);
    for (const chunk of chunks) await this.deps.acknowledgeChunk(event.session_id, chunk.id).catch(() => undefined);
  }

  /**
   * "Recover the missing transcript" of a session no recording runs on: the chunks left, into its live
   * transcript. A file transcription of the session, so sync yields to it ("transcription").
   */
  async recover(sessionId: string): Promise<void> {
    if (this.state(sessionId).kind === "running" || this.recording(sessionId)) return;
    this.set(sessionId, { kind: "running", chunks: 0 });
    await withSyncActivity("transcription", `${sessionId}:${this.deps.newId()}`, () => this.recoverChunksLeft(sessionId), this.activities);
  }

  private async recoverChunksLeft(sessionId: string): Promise<void> {
    try {
      const setup = await loadBatchSetup();
      if ("problem" in setup) {
        this.set(sessionId, { kind: "failed", text: setup.problem });
        return;
      }
      const made = new Map<number, Promise<string>>();
      const ofChunk = await liveTranscriptOfChunk(sessionId, this.deps.db, (chunk) => {
        const start = chunk.capture_started_at;
        if (!made.has(start)) made.set(start, newRecoveryTranscript(sessionId, setup.provider, start));
        return made.get(start)!;
      });
      const done = await recoverChunks(sessionId, ofChunk, setup, this.deps);
      for (const transcriptId of done.transcripts) await foldJournal(transcriptId, this.deps.db);
      this.set(sessionId, { kind: "recovered", chunks: done.chunks, words: done.words });
    } catch (reason) {
      this.set(sessionId, { kind: "failed", text: `The missing transcript was not recovered: ${userErrorText(reason).replace(/[.\s]+$/, "")}. The audio is kept; try again.` });
    }
  }

  /**
   * A file run transcribed the session's recording, and its transcript takes the place of the live
   * ones before it: the recovery audio of those has nothing left to fill in.
   */
  async afterFileRun(sessionId: string): Promise<void> {
    if (this.state(sessionId).kind === "running" || this.recording(sessionId)) return;
    const chunks = await this.deps.listChunks(sessionId).catch(() => []);
    if (chunks.length === 0) return;
    await this.discard(sessionId);
  }

  /** "Discard": the chunks left are acknowledged without being transcribed. */
  async discard(sessionId: string): Promise<void> {
    try {
      for (const chunk of await this.deps.listChunks(sessionId)) await this.deps.acknowledgeChunk(sessionId, chunk.id);
      this.set(sessionId, { kind: "discarded" });
    } catch (reason) {
      this.set(sessionId, { kind: "failed", text: `The recovery audio was not discarded: ${userErrorText(reason).replace(/[.\s]+$/, "")}.` });
    }
  }
}

let shared: RecoveryRunner | null = null;

/** The window's runner, following the window's recording from its first use. */
export function recoveryRunner(): RecoveryRunner {
  if (!shared) {
    shared = new RecoveryRunner(captureController());
    shared.attach((handler) => transcriptionEvents.captureLifecycleEvent((event) => handler(event.payload)));
    const runner = shared;
    onBatchTranscriptionCompleted(({ sessionId }) => void runner.afterFileRun(sessionId));
  }
  return shared;
}

export function useRecoveryState(sessionId: string, runner: RecoveryRunner = recoveryRunner()): RecoveryState {
  return useSyncExternalStore(runner.subscribe, () => runner.state(sessionId));
}
