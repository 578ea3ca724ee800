import { describe, expect, it, vi } from "vitest";
import { NO_SOUND_SERVER } from "../command-errors";
import type { Channel } from "../bridge";
import type { DbBridge, Statement } from "../data/db";
import type { SettingsDocument } from "../data/settings";
import { applySegmentDelta, CaptureController, captureStatusText, IDLE, MAX_LIVE_SEGMENTS, recordingEnded, SNAPSHOT_ATTEMPTS, type RecordingEnd } from "./controller";
import type { CaptureDataEvent, CaptureLifecycleEvent, CaptureSnapshot, CaptureStatusEvent, DegradedError, LiveTranscriptSegment } from "../bindings";
import type { CaptureRuntime } from "./runtime";
import type { ListeningHooks } from "./hooks";
import { recordingActivities } from "../sync/test-activities";
import { syncActivitiesRunning } from "../sync/activity";

const settings: SettingsDocument = {
  ai: { current_stt_provider: "deepgram", current_stt_model: null, stt_base_urls: { deepgram: "http://127.0.0.1:9" } },
  language: { spoken_languages: '["en"]' },
  general: {},
};

/** A fake runtime: records commands, lets the test emit events as the back end would. */
function fakeRuntime(snapshot: CaptureSnapshot | Error = { state: "inactive", activeSessionId: null, finalizingSessionIds: [], requestedLiveTranscription: null, liveTranscriptionActive: null }) {
  const calls: { cmd: string; args?: unknown }[] = [];
  const handlers = { lifecycle: [] as ((e: CaptureLifecycleEvent) => void)[], status: [] as ((e: CaptureStatusEvent) => void)[], data: [] as ((e: CaptureDataEvent) => void)[] };
  let failStart: unknown = null;
  let muted = false;
  let failCredentials: unknown = null;
  const runtime: CaptureRuntime = {
    startCapture: async (params) => {
      calls.push({ cmd: "start_capture", args: params });
      if (failStart) throw failStart;
      return null;
    },
    stopCapture: async () => (calls.push({ cmd: "stop_capture" }), null),
    getCaptureSnapshot: async () => {
      if (snapshot instanceof Error) throw snapshot;
      return snapshot;
    },
    setMicMuted: async (value) => (calls.push({ cmd: "set_mic_muted", args: value }), (muted = value), null),
    getMicMuted: async () => muted,
    updateCaptureCredentials: async (sessionId, apiKey) => {
      calls.push({ cmd: "update_capture_credentials", args: { sessionId, apiKey } });
      if (failCredentials) throw failCredentials;
      return null;
    },
    onLifecycle: (h) => (handlers.lifecycle.push(h), () => undefined),
    onStatus: (h) => (handlers.status.push(h), () => undefined),
    onData: (h) => (handlers.data.push(h), () => undefined),
  };
  return {
    runtime,
    calls,
    failStartWith: (reason: unknown) => (failStart = reason),
    failCredentialsWith: (reason: unknown) => (failCredentials = reason),
    muteInRuntime: (value: boolean) => (muted = value),
    lifecycle: (e: CaptureLifecycleEvent) => handlers.lifecycle.forEach((h) => h(e)),
    status: (e: CaptureStatusEvent) => handlers.status.forEach((h) => h(e)),
    data: (e: CaptureDataEvent) => handlers.data.forEach((h) => h(e)),
  };
}

/** A fake database keeping the journal of appended deltas and the statements it ran. */
function fakeDb(openTranscript: { id: string; provider: string } | null = null, refuseMarkers = false) {
  const executed: { sql: string; params: unknown[] }[] = [];
  /** What the database and sync were told, in order (statements by their first words). */
  const timeline: string[] = [];
  const words = (sql: string) => sql.split(" ").slice(0, 3).join(" ");
  const transactions: Statement[][] = [];
  const journal: { sequence: number; delta_json: string }[] = [];
  const db: DbBridge = {
    channel: () => ({}) as Channel<unknown>,
    subscribe: async () => ({ id: "" }),
    unsubscribe: async () => null,
    execute: async (sql, params) => {
      executed.push({ sql, params });
      timeline.push(words(sql));
      if (refuseMarkers && sql.startsWith("INSERT INTO main.app_settings")) throw "attempt to write a readonly database";
      if (sql.startsWith("SELECT words_json")) return [{ words_json: "[]", content_revision: 0 }];
      if (sql.includes("FROM transcript_live_deltas")) return journal;
      if (sql.startsWith("SELECT id, provider FROM transcripts")) return openTranscript ? [openTranscript] : [];
      // Two people, one of them on two rows, and a participant linked to nobody.
      if (sql.includes("FROM session_participants")) return [{ human_id: "h-ada" }, { human_id: "" }, { human_id: "h-grace" }, { human_id: "h-ada" }];
      return [];
    },
    executeTransaction: async (statements) => {
      transactions.push(statements as Statement[]);
      timeline.push(`[${statements.map((s) => words(s.sql)).join(", ")}]`);
      const insert = statements.find((s) => s.sql.startsWith("INSERT INTO transcript_live_deltas"));
      if (insert) journal.push({ sequence: journal.length, delta_json: String(insert.params![1]) });
      return [];
    },
  };
  const folded = () => {
    const update = transactions.flat().find((s) => s.sql.startsWith("UPDATE transcripts SET words_json"));
    return update ? (JSON.parse(String(update.params![0])) as { text: string }[]).map((w) => w.text) : null;
  };
  return { db, executed, transactions, folded, timeline };
}

/** Hooks that note each call with the runtime commands sent before it; `before` resolves when `release` is called. */
function fakeHooks(runtimeCalls: { cmd: string }[]) {
  const calls: { event: string; sessionId: string; runtimeCallsBefore: string[] }[] = [];
  let hold: Promise<void> = Promise.resolve();
  let release = () => undefined as void;
  const hooks: ListeningHooks = {
    beforeListeningStarted: async (sessionId) => {
      calls.push({ event: "before", sessionId, runtimeCallsBefore: runtimeCalls.map((c) => c.cmd) });
      await hold;
    },
    afterListeningStopped: (sessionId) => void calls.push({ event: "after", sessionId, runtimeCallsBefore: runtimeCalls.map((c) => c.cmd) }),
  };
  const holdBefore = () => (hold = new Promise<void>((resolve) => (release = resolve)));
  return { hooks, calls, holdBefore, release: () => release() };
}

let ids = 0;
function setup(options: { key?: string | null; snapshot?: CaptureSnapshot | Error; openTranscript?: { id: string; provider: string }; refuseMarkers?: boolean; settingsRead?: Promise<void> } = {}) {
  const rt = fakeRuntime(options.snapshot);
  const store = fakeDb(options.openTranscript ?? null, options.refuseMarkers);
  const hooks = fakeHooks(rt.calls);
  const sync = recordingActivities(store.timeline);
  const team: [string | null, number | null][] = [];
  const controller = new CaptureController({
    runtime: rt.runtime,
    db: store.db,
    loadSettings: async () => (await options.settingsRead, settings),
    readKey: async () => (options.key === undefined ? "sk-secret" : options.key),
    now: () => 1_000,
    newId: () => `id${++ids}`,
    pause: async () => undefined,
    hooks: hooks.hooks,
    activities: sync.commands,
    setTeamRecording: async (sessionId, startedAtMs) => {
      team.push([sessionId, startedAtMs]);
      return { status: "ok", data: null };
    },
  });
  return { rt, store, controller, hooks, sync, team };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const word = (id: string, text: string, start: number) => ({ id, text, start_ms: start, end_ms: start + 100, channel: 0, state: "final" as const, speaker_index: null as unknown as undefined });
const started = (session_id: string, degraded: DegradedError | null = null): CaptureLifecycleEvent => ({
  type: "started",
  session_id,
  requested_live_transcription: true,
  live_transcription_active: degraded === null,
  degraded,
});
const stopped = (session_id: string, error: string | null = null): CaptureLifecycleEvent => ({
  type: "stopped",
  session_id,
  chunked_audio: true,
  audio_path: null,
  requested_live_transcription: true,
  live_transcription_active: true,
  error,
});
const segment = (id: string, start: number, text = id): LiveTranscriptSegment => ({
  id,
  key: { channel: "DirectMic", speaker_index: null, speaker_human_id: null },
  start_ms: start,
  end_ms: start + 500,
  text,
  words: [],
});

describe("the user's hooks around listening", () => {
  it("awaits the hooks before the capture starts and fires the stop's hooks once the stop went through", async () => {
    for (const audioOnly of [false, true]) {
      const { rt, controller, hooks } = setup();
      await controller.attach();
      hooks.holdBefore();
      const starting = controller.start("s1", { audioOnly });
      await settle();
      expect(hooks.calls).toEqual([{ event: "before", sessionId: "s1", runtimeCallsBefore: [] }]);
      expect(rt.calls).toEqual([]);
      hooks.release();
      await starting;
      expect(rt.calls.map((c) => c.cmd)).toEqual(["start_capture"]);

      rt.lifecycle(started("s1"));
      await controller.stop();
      expect(hooks.calls.at(-1)).toEqual({ event: "after", sessionId: "s1", runtimeCallsBefore: ["start_capture", "stop_capture"] });
    }
  });

  it("runs no hooks for a start the settings refuse", async () => {
    const { rt, controller, hooks } = setup({ key: null });
    await controller.attach();
    await controller.start("s1");
    expect(hooks.calls).toEqual([]);
    expect(rt.calls).toEqual([]);
  });
});

describe("a recording from start to stop", () => {
  it("opens a transcript, follows the events, journals each delta and folds them at stopped", async () => {
    const { rt, store, controller, team } = setup();
    await controller.attach();
    await controller.start("s1");

    const [start] = rt.calls;
    expect(start?.cmd).toBe("start_capture");
    expect(start?.args).toMatchObject({ session_id: "s1", api_key: "sk-secret", base_url: "http://127.0.0.1:9", model: "nova-3", languages: ["en"], participant_human_ids: ["h-ada", "h-grace"] });
    expect(store.executed.find((e) => e.sql.includes("FROM session_participants"))?.params).toEqual(["s1"]);
    const insert = store.executed.find((e) => e.sql.startsWith("INSERT INTO main.transcripts"))!;
    expect(insert.sql).toContain("(id, workspace_id, session_id,");
    // The workspace is the session's own, looked up by the session's id.
    expect(insert.params).toEqual([controller.state.transcriptId, "s1", "s1", "deepgram", "nova-3", "en", 1_000]);
    expect(insert.params).not.toContain("sk-secret");
    expect(controller.state.phase).toBe("starting");

    rt.lifecycle(started("s1"));
    expect(controller.state).toMatchObject({ phase: "recording", liveActive: true, notice: null });
    await settle();
    // The team plugin learns which session records, and when it started.
    expect(team).toEqual([["s1", 1_000]]);
    rt.status({ type: "connecting", session_id: "s1" });
    expect(controller.state.connection).toBe("connecting");
    rt.status({ type: "connected", session_id: "s1", adapter: "deepgram" });
    expect(controller.state.connection).toBe("connected");

    rt.data({ type: "audio_amplitude", session_id: "s1", mic: 500, speaker: 100 });
    expect(controller.state.level).toBeCloseTo(0.5, 2);
    rt.data({ type: "transcript_segment_delta", session_id: "s1", delta: { upserts: [segment("g1", 0, "hello")], removed_ids: [] } });
    expect(controller.state.segments.map((s) => s.text)).toEqual(["hello"]);
    rt.data({ type: "transcript_delta", session_id: "s1", delta: { new_words: [word("w1", "hel", 0)], replaced_ids: [], partials: [] } });
    rt.data({ type: "transcript_delta", session_id: "s1", delta: { new_words: [word("w2", "hello", 0), word("w3", "world", 200)], replaced_ids: ["w1"], partials: [] } });
    // Events of another recording leave this one alone.
    rt.data({ type: "transcript_delta", session_id: "other", delta: { new_words: [word("x", "nope", 0)], replaced_ids: [], partials: [] } });
    rt.data({ type: "audio_amplitude", session_id: "other", mic: 0, speaker: 0 });
    expect(controller.state.level).toBeCloseTo(0.5, 2);

    const ends: RecordingEnd[] = [];
    const stopListening = recordingEnded.on((end) => ends.push(end));
    await controller.stop();
    expect(rt.calls.map((c) => c.cmd)).toEqual(["start_capture", "stop_capture"]);
    rt.lifecycle({ type: "finalizing", session_id: "s1" });
    expect(controller.state).toMatchObject({ phase: "finalizing", level: 0 });
    rt.lifecycle(stopped("s1"));
    await settle();
    await settle();

    expect(store.transactions.filter((t) => t.some((s) => s.sql.startsWith("INSERT INTO transcript_live_deltas")))).toHaveLength(2);
    expect(store.folded()).toEqual(["hello", "world"]);
    expect(store.executed.some((e) => e.sql.startsWith("UPDATE transcripts SET ended_at_ms"))).toBe(true);
    expect(controller.state).toMatchObject({ phase: "idle", sessionId: null, error: null, segments: [] });
    expect(team).toEqual([["s1", 1_000], [null, null]]);
    // The end is announced once, after the transcript is saved, with the start the team was told.
    expect(ends).toEqual([{ sessionId: "s1", startedAtMs: 1_000, endedAtMs: 1_000 }]);
    stopListening();
  });

  it.each([false, true])("stops a recording whose Stop came while it still started (audio only: %s)", async (audioOnly) => {
    let settingsRead = () => undefined as void;
    const { rt, controller } = setup({ settingsRead: new Promise<void>((done) => (settingsRead = done)) });
    await controller.attach();
    const starting = controller.start("s1", { audioOnly });
    expect(controller.state.phase).toBe("starting");
    await controller.stop();
    settingsRead();
    await starting;
    // The runtime had no capture when Stop was pressed; it is stopped once it has one.
    expect(rt.calls.map((c) => c.cmd).filter((cmd) => cmd.endsWith("_capture"))).toEqual(["stop_capture", "start_capture", "stop_capture"]);
    rt.lifecycle(started("s1"));
    rt.lifecycle(stopped("s1"));
    await settle();
    await settle();
    expect(controller.state).toMatchObject({ phase: "idle", error: null });
  });

  it("refuses early without a provider key, and drops the transcript row when start_capture fails (key cut from the text)", async () => {
    const noKey = setup({ key: null });
    await noKey.controller.start("s1");
    expect(noKey.rt.calls).toEqual([]);
    expect(noKey.store.executed).toEqual([]);
    expect(noKey.controller.state).toMatchObject({ phase: "idle", error: "Add your Deepgram API key in Settings before recording.", setupNeeded: true });

    const failing = setup();
    failing.rt.failStartWith("capture already active for key sk-secret");
    await failing.controller.start("s1");
    expect(failing.controller.state.phase).toBe("idle");
    expect(failing.controller.state.error).toBe("The recording did not start: capture already active for key …. Check the settings and try again.");
    const failedId = failing.store.executed.find((e) => e.sql.startsWith("INSERT INTO main.transcripts"))!.params[0];
    expect(failing.store.timeline).toEqual([
      "SELECT participant.id, participant.workspace_id,",
      `begin capture s1:${failedId}`,
      "INSERT INTO main.app_settings",
      "INSERT INTO main.transcripts",
      "DELETE FROM transcripts",
      "DELETE FROM main.app_settings",
      `end capture s1:${failedId}`,
    ]);

    // An argument refusal says what to change, not which argument of which command.
    const badLanguage = setup();
    badLanguage.rt.failStartWith("invalid args `params` for command `start_capture`: Invalid language code: english");
    await badLanguage.controller.start("s1");
    expect(badLanguage.controller.state.error).toBe(
      'The recording did not start: "english" is not a language code. Change it in Settings > Transcription > Spoken languages, for example to en or de.',
    );

    // No sound server: the capture does not start, and the sentence says what to do (once).
    const noServer = setup();
    noServer.rt.failStartWith("sound_server_not_running");
    await noServer.controller.start("s1", { audioOnly: true });
    expect(noServer.controller.state).toMatchObject({ phase: "idle", error: `The recording did not start: ${NO_SOUND_SERVER}.` });
  });

  it("records audio only without a provider: batch mode, the audio kept, no transcript row", async () => {
    const { rt, store, controller } = setup({ key: null });
    await controller.start("s1");
    expect(controller.state.setupNeeded).toBe(true);
    await controller.start("s1", { audioOnly: true });
    expect(rt.calls).toHaveLength(1);
    expect(rt.calls[0]!.args).toMatchObject({ session_id: "s1", transcription_mode: "batch", retain_audio: true, api_key: "", base_url: "", languages: [], participant_human_ids: ["h-ada", "h-grace"] });
    expect(store.executed.some((e) => e.sql.startsWith("INSERT INTO main.transcripts"))).toBe(false);
    expect(controller.state).toMatchObject({ phase: "starting", error: null, setupNeeded: false });
    rt.lifecycle({ type: "started", session_id: "s1", requested_live_transcription: false, live_transcription_active: false, degraded: null });
    expect(captureStatusText(controller.state)).toBe("Recording, without live transcription");
    rt.lifecycle({ type: "stopped", session_id: "s1", chunked_audio: true, audio_path: null, requested_live_transcription: false, live_transcription_active: false, error: null });
    await settle();
    expect(controller.state).toMatchObject({ phase: "idle", error: null });
  });

  it("shows what a stop with an error and a lost connection say", async () => {
    const { rt, controller } = setup();
    await controller.start("s1");
    rt.lifecycle(started("s1"));
    rt.status({ type: "connection_error", session_id: "s1", error: "remote closed websocket with code 1011: bye" });
    expect(controller.state).toMatchObject({ connection: "lost", notice: { detail: "remote closed websocket with code 1011: bye" } });
    expect(controller.state.notice?.sentence).toMatch(/^Deepgram closed the connection/);
    rt.status({ type: "connected", session_id: "s1", adapter: "deepgram" });
    expect(controller.state).toMatchObject({ connection: "connected", notice: null });
    rt.lifecycle(stopped("s1", "microphone vanished"));
    await settle();
    expect(controller.state).toMatchObject({ phase: "idle", error: "The recording stopped with an error: microphone vanished." });
  });
});

describe("sync around a capture", () => {
  const marker = (store: ReturnType<typeof fakeDb>) => {
    const write = store.executed.find((s) => s.sql.startsWith("INSERT INTO main.app_settings"))!;
    return { id: write.params![0], value: JSON.parse(String(write.params![1])) as Record<string, unknown> };
  };

  it("pauses sync before the transcript is written with its marker, and lets it go once the transcript is folded", async () => {
    const { rt, store, controller } = setup();
    await controller.attach();
    store.timeline.length = 0;
    const runningBefore = syncActivitiesRunning();
    await controller.start("s1");
    const transcriptId = controller.state.transcriptId!;
    expect(syncActivitiesRunning()).toBe(runningBefore + 1);
    expect(marker(store)).toEqual({
      id: "capture_lifecycle_pending:s1",
      value: {
        version: 1,
        phase: "capturing",
        sessionId: "s1",
        transcriptId,
        startedAt: 1_000,
        createdAt: "1970-01-01T00:00:01.000Z",
        audioOffsetMs: 0,
        preserveExistingTranscript: false,
        ownerUserId: "",
        memo: "",
      },
    });
    rt.lifecycle(started("s1"));
    rt.data({ type: "transcript_delta", session_id: "s1", delta: { new_words: [word("w1", "hello", 0)], replaced_ids: [], partials: [] } });
    await controller.stop();
    rt.lifecycle(stopped("s1"));
    await settle();
    await settle();
    expect(store.timeline.filter((step) => !step.startsWith("SELECT"))).toEqual([
      `begin capture s1:${transcriptId}`,
      "INSERT INTO main.app_settings",
      "INSERT INTO main.transcripts",
      expect.stringMatching(/^\[INSERT INTO transcript_live_state/), // the journal
      expect.stringMatching(/^\[UPDATE transcripts SET/), // its fold
      "UPDATE transcripts SET",
      "DELETE FROM main.app_settings",
      `end capture s1:${transcriptId}`,
    ]);
    expect(store.executed.filter((e) => e.sql.startsWith("DELETE FROM main.app_settings")).at(-1)!.params).toEqual(["capture_lifecycle_pending:s1"]);
    // The capture no longer counts among this page's activities: a sync set-up waiting for them goes on.
    expect(syncActivitiesRunning()).toBe(runningBefore);
  });

  it.each([
    { refusal: "rezavoviv_activity_drain_timeout", of: "begin" },
    { refusal: "rezavoviv_activity_deferred", of: "begin" },
    { refusal: "command plugin:db|begin_rezavoviv_activity not found", of: "begin" },
    { refusal: "attempt to write a readonly database", of: "marker" },
  ])("records anyway when the $of is refused with $refusal", async ({ refusal, of }) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { rt, store, controller, sync } = setup({ refuseMarkers: of === "marker" });
    if (of === "begin") sync.failBeginWith(refusal);
    await controller.start("s1");
    expect(rt.calls.map((c) => c.cmd)).toEqual(["start_capture"]);
    expect(controller.state).toMatchObject({ phase: "starting", error: null });
    expect(store.executed.some((e) => e.sql.startsWith("INSERT INTO main.transcripts"))).toBe(true);
    expect(warn.mock.calls[0]![0]).toMatch(/^\[rezavoviv\] /);
    expect(warn.mock.calls[0]![0]).toContain(refusal);
    warn.mockRestore();
  });

  it("marks a capture of audio only by its session alone", async () => {
    const { rt, store, controller } = setup({ key: null });
    await controller.start("s1", { audioOnly: true });
    expect(marker(store).value).toMatchObject({ sessionId: "s1", transcriptId: "" });
    rt.lifecycle({ type: "stopped", session_id: "s1", chunked_audio: true, audio_path: null, requested_live_transcription: false, live_transcription_active: false, error: null });
    await settle();
    expect(store.timeline.filter((step) => step.startsWith("begin") || step.startsWith("end") || step.startsWith("DELETE"))).toEqual([
      "begin capture s1:",
      "DELETE FROM main.app_settings",
      "end capture s1:",
    ]);
  });

  it("after a reload keeps the running capture's marker, removes the others, and ends the capture it picked up", async () => {
    const { rt, store, controller } = setup({
      snapshot: { state: "active", activeSessionId: "s1", finalizingSessionIds: ["s0"], requestedLiveTranscription: true, liveTranscriptionActive: true },
      openTranscript: { id: "t-open", provider: "deepgram" },
    });
    await controller.attach();
    const cleanup = store.executed.find((e) => e.sql.startsWith("DELETE FROM main.app_settings"))!;
    expect(cleanup.sql).toBe("DELETE FROM main.app_settings WHERE substr(id, 1, 26) = ? AND id NOT IN (?, ?)");
    expect(cleanup.params).toEqual(["capture_lifecycle_pending:", "capture_lifecycle_pending:s1", "capture_lifecycle_pending:s0"]);

    rt.lifecycle(stopped("s1"));
    await settle();
    await settle();
    expect(store.timeline.slice(-2)).toEqual(["DELETE FROM main.app_settings", "end capture s1:t-open"]);

    // Nothing running: every marker goes.
    const idle = setup();
    await idle.controller.attach();
    expect(idle.store.executed.find((e) => e.sql.startsWith("DELETE FROM main.app_settings"))).toEqual({
      sql: "DELETE FROM main.app_settings WHERE substr(id, 1, 26) = ?",
      params: ["capture_lifecycle_pending:"],
    });
  });
});

describe("audio saving that is interrupted", () => {
  it("tells a saving interruption and keeps recording; other non-fatal audio notes stay quiet", async () => {
    const { rt, controller } = setup();
    await controller.start("s1");
    rt.lifecycle(started("s1"));
    rt.status({ type: "audio_error", session_id: "s1", error: "recording_recovered", device: null, is_fatal: false });
    expect(controller.state.error).toBeNull();
    rt.status({ type: "audio_error", session_id: "s1", error: "audio_storage_unavailable: audio_storage_backpressure", device: null, is_fatal: false });
    expect(controller.state).toMatchObject({
      phase: "recording",
      error: "Saving the audio was interrupted: audio_storage_backpressure. The recording goes on; check that the disk has free space.",
    });
  });

  // The recorder that cannot start in a read-only sessions folder: the folder and the cause, with what to
  // do, in the notice and at the user's stop; no actor's name, no code, no advice about free space.
  it("tells a read-only sessions folder by its folder, while recording and at the stop", async () => {
    const { rt, controller } = setup();
    await controller.start("s1");
    rt.lifecycle(started("s1"));
    const folder = "/home/ada/.local/share/brevanto/sessions/s1";
    const error = `audio_storage_unavailable: actor 'recorder_actor_s1' failed to start: Read-only file system: ${folder}`;
    rt.status({ type: "audio_error", session_id: "s1", error, device: null, is_fatal: false });
    expect(controller.state.error).toBe(
      `Saving the audio was interrupted: The disk that holds ${folder} can only be read. Mount it so that it can be written. The recording goes on.`,
    );
    rt.lifecycle(stopped("s1", error));
    await settle();
    await settle();
    expect(controller.state.error).toBe(
      `The recording stopped; saving its audio had been interrupted: The disk that holds ${folder} can only be read. Mount it so that it can be written.`,
    );
  });
});

describe("live transcription that fails and comes back", () => {
  const down = { type: "upstream_unavailable", message: "connect failed on attempt 1/1: system: Connection refused (111)" } as const;

  it("takes a repeated start event as a change of live transcription only, and only when something changed", async () => {
    const { rt, controller } = setup();
    await controller.start("s1");
    rt.lifecycle(started("s1"));
    rt.data({ type: "transcript_segment_delta", session_id: "s1", delta: { upserts: [segment("g1", 0, "kept")], removed_ids: [] } });
    rt.data({ type: "audio_amplitude", session_id: "s1", mic: 400, speaker: 0 });
    const changes: unknown[] = [];
    controller.subscribe(() => changes.push(controller.state));

    rt.lifecycle(started("s1", down));
    expect(controller.state).toMatchObject({ phase: "recording", liveActive: false, level: 0.4, notice: { detail: "connect failed: system: Connection refused (111)" }, failedTries: 1 });
    expect(controller.state.notice?.sentence).toMatch(/^Brevanto cannot reach Deepgram/);
    expect(controller.state.segments.map((s) => s.text)).toEqual(["kept"]);
    // A flapping provider sends the same start again and again: nothing is said twice, the failed tries are counted.
    const notice = controller.state.notice;
    for (let i = 0; i < 5; ++i) rt.lifecycle(started("s1", down));
    expect(changes).toHaveLength(6);
    expect(controller.state.notice).toBe(notice);
    expect(controller.state.failedTries).toBe(6);
    rt.lifecycle(started("s1"));
    expect(controller.state).toMatchObject({ liveActive: true, notice: null, failedTries: 0, segments: [expect.objectContaining({ text: "kept" })] });
    expect(changes).toHaveLength(7);

    // A late start event of the ending recording does not bring the recording back.
    rt.lifecycle({ type: "finalizing", session_id: "s1" });
    rt.lifecycle(started("s1"));
    expect(controller.state.phase).toBe("finalizing");
  });

  it("learns that live transcription is back from the connection when the start event comes only once", async () => {
    const { rt, controller } = setup();
    await controller.start("s1");
    rt.lifecycle(started("s1", down));
    expect(captureStatusText(controller.state)).toBe("Recording · Live transcription is off");
    rt.status({ type: "connection_error", session_id: "s1", error: "listen_ws_connect_failed: ConnectFailed(1/1, auth=false, status=None, retryable=true, retry_after=None, system: Connection refused (111))" });
    rt.status({ type: "connecting", session_id: "s1" });
    rt.status({ type: "connected", session_id: "s1", adapter: "deepgram" });
    expect(controller.state).toMatchObject({ liveActive: true, notice: null });
    expect(captureStatusText(controller.state)).toBe("Recording · Connected to Deepgram");
  });
});

describe("after a reload", () => {
  it("picks an active recording up from the snapshot: its segments and open transcript, then journals and folds into it", async () => {
    const { rt, store, controller } = setup({
      snapshot: { state: "active", activeSessionId: "s1", finalizingSessionIds: [], requestedLiveTranscription: true, liveTranscriptionActive: true, liveSegmentsSessionId: "s1", liveSegments: [segment("g1", 0, "so far")] },
      openTranscript: { id: "t-open", provider: "deepgram" },
    });
    await controller.attach();
    expect(controller.state).toMatchObject({ phase: "recording", sessionId: "s1", transcriptId: "t-open", providerName: "Deepgram", liveActive: true });
    // Whether the provider is connected right now is not in the snapshot: no "Connecting…" that never ends.
    expect(captureStatusText(controller.state)).toBe("Recording · Live transcription with Deepgram");
    expect(controller.state.segments.map((s) => s.text)).toEqual(["so far"]);
    rt.data({ type: "transcript_delta", session_id: "s1", delta: { new_words: [word("w9", "again", 0)], replaced_ids: [], partials: [] } });
    rt.lifecycle(stopped("s1"));
    await settle();
    await settle();
    expect(store.folded()).toEqual(["again"]);
    expect(store.transactions.flat().find((s) => s.sql.startsWith("INSERT INTO transcript_live_deltas"))?.params?.[2]).toBe("t-open");
  });

  it.each([
    { name: "finalizing session", snapshot: { state: "finalizing", activeSessionId: null, finalizingSessionIds: ["s2"], requestedLiveTranscription: null, liveTranscriptionActive: null } as CaptureSnapshot, phase: "finalizing", sessionId: "s2" },
    { name: "nothing recording", snapshot: { state: "inactive", activeSessionId: null, finalizingSessionIds: [], requestedLiveTranscription: null, liveTranscriptionActive: null } as CaptureSnapshot, phase: "idle", sessionId: null },
    { name: "no runtime to ask", snapshot: new Error("actor not found listener_root_actor"), phase: "idle", sessionId: null },
  ])("$name", async ({ snapshot, phase, sessionId }) => {
    const { controller } = setup({ snapshot });
    await controller.attach();
    expect(controller.state).toMatchObject({ phase, sessionId, error: null });
  });
});

describe("a runtime that answers late", () => {
  it("is asked again, and the transcripts an earlier run left open are closed once it answers", async () => {
    const { rt, store, controller } = setup();
    const answer = rt.runtime.getCaptureSnapshot;
    let asked = 0;
    rt.runtime.getCaptureSnapshot = async () => {
      if (++asked < 3) throw new Error("actor not found listener_root_actor");
      return answer();
    };
    await controller.attach();
    expect(asked).toBe(3);
    expect(store.executed.some((s) => s.sql.includes("LEFT JOIN transcript_live_state"))).toBe(true);
  });

  it(`gives up after ${SNAPSHOT_ATTEMPTS} attempts`, async () => {
    const { rt, controller } = setup({ snapshot: new Error("actor not found listener_root_actor") });
    let asked = 0;
    const fail = rt.runtime.getCaptureSnapshot;
    rt.runtime.getCaptureSnapshot = async () => (++asked, fail());
    await controller.attach();
    expect(asked).toBe(SNAPSHOT_ATTEMPTS);
    expect(controller.state).toMatchObject({ phase: "idle", sessionId: null, error: null });
  });
});

describe("applySegmentDelta", () => {
  it("replaces upserted ids, removes removed ids, sorts by start, end and id, and keeps the latest segments", () => {
    let segments = applySegmentDelta([], { upserts: [segment("b", 100), segment("a", 100), segment("c", 0)], removed_ids: [] });
    expect(segments.map((s) => s.id)).toEqual(["c", "a", "b"]);
    segments = applySegmentDelta(segments, { upserts: [segment("a", 100, "new a")], removed_ids: ["c", "missing"] });
    expect(segments.map((s) => s.text)).toEqual(["new a", "b"]);
    const many = Array.from({ length: MAX_LIVE_SEGMENTS + 50 }, (_, i) => segment(`s${String(i).padStart(3, "0")}`, i));
    const kept = applySegmentDelta([], { upserts: many, removed_ids: [] });
    expect(kept).toHaveLength(MAX_LIVE_SEGMENTS);
    expect(kept[0]!.id).toBe("s050");
  });
});

describe("captureStatusText", () => {
  const recording = { ...IDLE, phase: "recording" as const, sessionId: "s1", providerName: "Deepgram", requestedLive: true, liveActive: true };
  it.each([
    { view: IDLE, text: "Not recording" },
    { view: { ...recording, phase: "starting" as const }, text: "Starting the recording…" },
    { view: recording, text: "Recording · Connecting to Deepgram…" },
    { view: { ...recording, connection: "connected" as const }, text: "Recording · Connected to Deepgram" },
    { view: { ...recording, connection: "lost" as const }, text: "Recording · Reconnecting to Deepgram…" },
    // Degraded: the start event says live transcription is off, whatever the socket said before.
    { view: { ...recording, connection: "connected" as const, liveActive: false }, text: "Recording · Live transcription is off" },
    { view: { ...recording, requestedLive: false, liveActive: false }, text: "Recording, without live transcription" },
    { view: { ...recording, phase: "finalizing" as const }, text: "Finishing the transcript…" },
  ])("$text", ({ view, text }) => expect(captureStatusText(view)).toBe(text));
});

describe("controls while recording", () => {
  it("mutes through the runtime, follows its mute, dropout and isolation reports, and starts unmuted", async () => {
    const { rt, controller } = setup();
    await controller.attach();
    await controller.setMuted(true); // idle: nothing to mute
    expect(rt.calls).toEqual([]);
    await controller.start("s1");
    rt.lifecycle(started("s1"));
    await settle();
    await controller.setMuted(true);
    expect(rt.calls.at(-1)).toEqual({ cmd: "set_mic_muted", args: true });
    expect(controller.state.muted).toBe(true);
    rt.data({ type: "mic_muted", session_id: "s1", value: false });
    rt.data({ type: "mic_dropouts", session_id: "s1", ratio: 0.25 });
    rt.data({ type: "mic_dropouts", session_id: "s1", ratio: null as unknown as number });
    rt.data({ type: "mic_isolated", session_id: "s1", value: false });
    rt.data({ type: "mic_muted", session_id: "other", value: true });
    expect(controller.state).toMatchObject({ muted: false, dropoutRatio: 0.25, micIsolated: false });
    rt.lifecycle(stopped("s1"));
    await settle();
    expect(controller.state).toMatchObject({ muted: false, dropoutRatio: null, micIsolated: null });
  });

  it("reads the mute of a recording picked up after a reload", async () => {
    const { rt, controller } = setup({
      snapshot: { state: "active", activeSessionId: "s9", finalizingSessionIds: [], requestedLiveTranscription: true, liveTranscriptionActive: true },
    });
    rt.muteInRuntime(true);
    await controller.attach();
    await settle();
    expect(controller.state).toMatchObject({ phase: "recording", muted: true });
  });

  it("hands a new key only to a running recording of the same provider, and keeps the key out of its error", async () => {
    const { rt, controller } = setup();
    await controller.attach();
    expect(await controller.handOverKey("deepgram", "sk-new")).toBe(false);
    await controller.start("s1");
    rt.lifecycle(started("s1"));
    expect(await controller.handOverKey("soniox", "sk-new")).toBe(false);
    expect(await controller.handOverKey("deepgram", "sk-new")).toBe(true);
    expect(rt.calls.at(-1)).toEqual({ cmd: "update_capture_credentials", args: { sessionId: "s1", apiKey: "sk-new" } });
    rt.failCredentialsWith("rejected key sk-new");
    await expect(controller.handOverKey("deepgram", "sk-new")).rejects.toThrow("rejected key …");
  });

  it("tells only a running recording of the same provider that its address changed, the key left as it is", async () => {
    const { rt, controller } = setup();
    expect(await controller.handOverAddress("deepgram")).toBe(false);
    await controller.start("s1");
    rt.lifecycle(started("s1", { type: "upstream_unavailable", message: "Cannot reach transcription server at http://127.0.0.1:9" }));
    expect(await controller.handOverAddress("soniox")).toBe(false);
    expect(await controller.handOverAddress("deepgram")).toBe("now");
    // The back end takes the address from its settings; the page sends none.
    expect(rt.calls.at(-1)).toEqual({ cmd: "update_capture_credentials", args: { sessionId: "s1", apiKey: "" } });
    // Connected, the recording keeps its connection: the address serves the next reconnection.
    rt.status({ type: "connected", session_id: "s1", adapter: "deepgram" });
    expect(await controller.handOverAddress("deepgram")).toBe("next");
  });
});
