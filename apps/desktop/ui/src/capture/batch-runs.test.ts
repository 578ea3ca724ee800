import { describe, expect, it } from "vitest";
import { recordingActivities } from "../sync/test-activities";
import type { BatchResponse, TranscriptionEvent } from "../bindings";
import type { DbBridge } from "../data/db";
import { BatchRuns } from "./batch-runs";
import type { SessionTranscriptionDeps } from "./later-transcription";

const answer: BatchResponse = { metadata: {}, results: { channels: [{ alternatives: [{ transcript: "two words", confidence: 1, words: [] }] }] } };

/** Runs whose provider answers as `outcome` says once started; `start` may refuse instead. */
function setUp(outcome: (emit: (event: TranscriptionEvent) => void, sessionId: string) => void, start: () => Promise<null> = async () => null) {
  const handlers = new Set<(event: TranscriptionEvent) => void>();
  const emit = (event: TranscriptionEvent) => handlers.forEach((handler) => handler(event));
  const stopped: string[] = [];
  let n = 0;
  const deps: SessionTranscriptionDeps = {
    db: { executeTransaction: async (statements: unknown[]) => statements.map(() => 1) } as unknown as DbBridge,
    audioPath: async (id) => `/v/sessions/${id}/audio.mp3`,
    start: async (params) => {
      await start();
      setTimeout(() => outcome(emit, params.session_id), 0);
      return null;
    },
    listen: (handler) => (handlers.add(handler), () => handlers.delete(handler)),
    extractVoiceprints: async () => 0,
    log: () => {},
    newId: () => `id${++n}`,
    now: () => 1,
    activities: recordingActivities().commands,
  };
  const runs = new BatchRuns(deps, async () => ({ document: {}, provider: "openai", apiKey: "k" }), async (id) => (stopped.push(id), emit({ type: "stopped", session_id: id }), null));
  return { runs, stopped, emit };
}

describe("a session's file transcription in the window", () => {
  it("goes from running with its progress to done", async () => {
    const { runs } = setUp((emit, id) => {
      emit({ type: "progress", session_id: id, event: { type: "progress", percentage: 0.5, partial_text: "two" } });
      setTimeout(() => emit({ type: "completed", session_id: id, response: answer, mode: "streamed" }), 0);
    });
    const seen: string[] = [];
    runs.subscribe(() => {
      const run = runs.get("s1");
      seen.push(run.kind === "running" ? `running ${run.provider} ${run.progress.percentage}` : run.kind);
    });
    await runs.start("s1");
    expect(seen).toEqual(["running  null", "running OpenAI null", "running OpenAI 0.5", "done"]);
    expect(runs.get("s1")).toEqual({ kind: "done", words: 2 });
  });

  it("asks to stop a run that goes before starting again, and Stop ends it", async () => {
    const { runs, stopped } = setUp(() => {});
    const first = runs.start("s1");
    await new Promise((resolve) => setTimeout(resolve, 5));
    await runs.start("s1");
    expect(runs.get("s1")).toMatchObject({ kind: "running", askedAgain: true });
    await runs.stop("s1");
    await first;
    expect(stopped).toEqual(["s1"]);
    expect(runs.get("s1")).toEqual({ kind: "stopped" });
  });

  it("offers to stop another window's run of the session, and says what failed otherwise", async () => {
    const busy = setUp(() => {}, async () => Promise.reject("batch error: session already running"));
    await busy.runs.start("s1");
    expect(busy.runs.get("s1")).toEqual({ kind: "busy" });
    await busy.runs.stop("s1");
    expect(busy.runs.get("s1")).toEqual({ kind: "stopped" });

    const failed = setUp((emit, id) => emit({ type: "failed", session_id: id, code: "progressive_start_failed", error: "Authentication failed. Please check your API key in settings." }));
    await failed.runs.start("s1");
    expect(failed.runs.get("s1")).toEqual({
      kind: "failed",
      text: "The recording was not transcribed: Authentication failed. Please check your API key in settings. Earlier transcripts are kept.",
      setup: false,
    });
  });
});
