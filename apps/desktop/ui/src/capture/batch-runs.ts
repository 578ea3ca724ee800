// The window's file transcriptions of sessions, one per session: started from "Transcribe" (or after an
// import), followed through their progress, stopped with "Stop". Pages read a session's run with
// `useBatchRun`; the run goes on when the page changes.

import { useSyncExternalStore } from "react";
import { fsSyncCommands, transcriptionCommands, transcriptionEvents } from "../bindings";
import { userErrorText } from "../command-errors";
import { bridgeDb } from "../data/db";
import { readSttKey } from "../data/secrets";
import { bridgeSettings, member, normalizeDocument } from "../data/settings";
import { uuidV4 } from "../ids";
import { BatchRunStopped, batchProviderId, providerDisplayName, transcribeRecording, type BatchProgress, type SessionTranscriptionDeps } from "./later-transcription";
import { bridgeActivityCommands } from "../sync/activity";
import { captureSetupProblem } from "./params";
import type { RecoverySetup } from "./recovery";

export type BatchRun =
  | { kind: "idle" }
  | { kind: "running"; provider: string; progress: BatchProgress; askedAgain: boolean }
  | { kind: "done"; words: number }
  | { kind: "stopped" }
  /** Another run of this session is going (another window's, say): it has to be stopped first. */
  | { kind: "busy" }
  | { kind: "failed"; text: string; setup: boolean };

const IDLE: BatchRun = { kind: "idle" };
const ALREADY_RUNNING = /session already running/;

export const sessionTranscriptionDeps = (): SessionTranscriptionDeps => ({
  db: bridgeDb,
  audioPath: fsSyncCommands.audioPath,
  start: transcriptionCommands.startTranscription,
  listen: (handler) => transcriptionEvents.transcriptionEvent((event) => handler(event.payload)),
  extractVoiceprints: transcriptionCommands.extractVoiceprintCandidates,
  log: (message) => console.warn(message),
  newId: uuidV4,
  now: () => Date.now(),
  activities: bridgeActivityCommands,
});

/** The provider of Settings under its batch id, its key and the settings; or what Settings have to mend first. */
export async function loadBatchSetup(): Promise<RecoverySetup | { problem: string }> {
  const document = normalizeDocument(await bridgeSettings.load());
  const providerId = member<string | null>(document, "ai", "current_stt_provider");
  const apiKey = providerId ? await readSttKey(providerId) : null;
  const problem = captureSetupProblem(document, apiKey, "transcribing");
  if (problem || !providerId || !apiKey) return { problem: problem ?? "Choose a transcription provider in Settings before transcribing." };
  const provider = batchProviderId(providerId);
  if (!provider) return { problem: `${providerDisplayName(providerId)} cannot transcribe recorded files. Choose another provider in Settings.` };
  return { document, provider, apiKey };
}

export class BatchRuns {
  private readonly runs = new Map<string, BatchRun>();
  private readonly subscribers = new Set<() => void>();

  constructor(
    private readonly deps: SessionTranscriptionDeps = sessionTranscriptionDeps(),
    private readonly loadSetup: () => Promise<RecoverySetup | { problem: string }> = loadBatchSetup,
    private readonly stopRun: (sessionId: string) => Promise<null> = transcriptionCommands.stopTranscription,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.subscribers.add(listener);
    return () => this.subscribers.delete(listener);
  };

  get(sessionId: string): BatchRun {
    return this.runs.get(sessionId) ?? IDLE;
  }

  private set(sessionId: string, run: BatchRun): void {
    this.runs.set(sessionId, run);
    for (const listener of this.subscribers) listener();
  }

  /** Transcribes the session's recording with the provider of Settings; a run already going is asked to be stopped first. */
  async start(sessionId: string): Promise<void> {
    const current = this.get(sessionId);
    if (current.kind === "running") {
      this.set(sessionId, { ...current, askedAgain: true });
      return;
    }
    this.set(sessionId, { kind: "running", provider: "", progress: { percentage: null, partialText: null }, askedAgain: false });
    try {
      const loaded = await this.loadSetup();
      if ("problem" in loaded) {
        this.set(sessionId, { kind: "failed", text: loaded.problem, setup: true });
        return;
      }
      const { document, provider, apiKey: key } = loaded;
      const name = providerDisplayName(provider);
      this.set(sessionId, { kind: "running", provider: name, progress: { percentage: null, partialText: null }, askedAgain: false });
      const words = await transcribeRecording(sessionId, document, provider, key, this.deps, (progress) => {
        const run = this.get(sessionId);
        if (run.kind === "running") this.set(sessionId, { ...run, progress });
      });
      this.set(sessionId, { kind: "done", words });
    } catch (reason) {
      if (reason instanceof BatchRunStopped) this.set(sessionId, { kind: "stopped" });
      else if (ALREADY_RUNNING.test(userErrorText(reason))) this.set(sessionId, { kind: "busy" });
      else
        this.set(sessionId, {
          kind: "failed",
          text: `The recording was not transcribed: ${userErrorText(reason).replace(/[.\s]+$/, "")}. Earlier transcripts are kept.`,
          setup: false,
        });
    }
  }

  /** Stops the session's run, this window's or another's. */
  async stop(sessionId: string): Promise<void> {
    await this.stopRun(sessionId).catch(() => undefined);
    if (this.get(sessionId).kind === "busy") this.set(sessionId, { kind: "stopped" });
  }
}

let shared: BatchRuns | null = null;

export function batchRuns(): BatchRuns {
  shared ??= new BatchRuns();
  return shared;
}

export function useBatchRun(sessionId: string, runs: BatchRuns = batchRuns()): BatchRun {
  return useSyncExternalStore(runs.subscribe, () => runs.get(sessionId));
}
