import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PreviewConfig, RecordedAudio, RecordingUpdate } from "../bindings";
import {
  DICTATION_LIMIT_MS,
  DictationController,
  ERROR_SHOWN_MS,
  NOTHING_HEARD,
  PANEL_SHOW_LIMIT_MS,
  TARGET_RETRIES,
  TARGET_RETRY_MS,
  type DictationDeps,
  type DictationPanel,
  type DictationSetup,
} from "./controller";

const PREVIEW: PreviewConfig = {
  provider: "deepgram",
  baseUrl: "http://127.0.0.1:9",
  apiKey: "k",
  params: { model: "nova-3", channels: 1, sample_rate: 16000, languages: [], keywords: [], num_speakers: 1, min_speakers: null, max_speakers: null, custom_query: null },
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Every call the controller makes, in order, with fakes a test may hold back or refuse. */
function harness(options: { setup?: DictationSetup; audio?: RecordedAudio; meeting?: boolean } = {}) {
  const calls: string[] = [];
  const panels: DictationPanel[] = [];
  let onUpdate: (update: RecordingUpdate) => void = () => {};
  const hold = {
    start: null as ReturnType<typeof deferred<null>> | null,
    panel: null as ReturnType<typeof deferred<null>> | null,
  };
  const deps: DictationDeps = {
    setup: vi.fn(async () => options.setup ?? { microphone: null, preview: PREVIEW, previewEnabled: true }),
    meetingCaptureRunning: () => options.meeting ?? false,
    captureTarget: vi.fn(async () => {
      calls.push("capture_target");
      return "[\":1.5\",\"/entry\"]";
    }),
    insertText: vi.fn(async (target: string, text: string) => {
      calls.push(`insert_text ${target} ${text}`);
      return null;
    }),
    startSystemRecording: vi.fn(async (microphone, owner, preview, update) => {
      calls.push(`start ${owner} ${microphone} ${preview ? "preview" : "no preview"}`);
      onUpdate = update;
      if (hold.start) await hold.start.promise;
      return null;
    }),
    stopRecording: vi.fn(async (owner: string) => {
      calls.push(`stop ${owner}`);
      return options.audio ?? { filePath: "/tmp/corvane-dictation-abc123.wav", durationMs: 1200, transcript: "hello world" };
    }),
    cancelRecording: vi.fn(async (owner: string) => {
      calls.push(`cancel ${owner}`);
      return null;
    }),
    discardRecording: vi.fn(async (path: string) => {
      calls.push(`discard ${path}`);
      return null;
    }),
    transcribeFile: vi.fn(async (path: string) => {
      calls.push(`batch ${path}`);
      return " from the file ";
    }),
    overlay: {
      setPhase: vi.fn(async (phase) => void calls.push(`overlay ${phase}`)),
      show: vi.fn(async () => void calls.push("overlay show")),
      hide: vi.fn(async () => void calls.push("overlay hide")),
    },
    setActive: vi.fn(async (active: boolean) => void calls.push(`active ${active}`)),
    panel: {
      show: vi.fn(async (panel: DictationPanel) => {
        panels.push(panel);
        if (hold.panel) await hold.panel.promise;
        return null;
      }),
      hide: vi.fn(async () => void calls.push("panel hide")),
    },
    newId: () => "0000-id",
    now: () => 42,
    warn: vi.fn(),
  };
  const controller = new DictationController(deps);
  const settle = () => vi.advanceTimersByTimeAsync(0);
  return { controller, deps, calls, panels, hold, settle, update: (u: RecordingUpdate) => onUpdate(u) };
}

const OWNER = "system-dictation-0000-id";
const STARTED = ["capture_target", "overlay recording", "overlay show", "active true", `start ${OWNER} null preview`];
const ENDED = ["active false", "overlay hide", "panel hide"];

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("DictationController", () => {
  it("press records with the panel shown first; release types the preview's text, discards the file and hides everything", async () => {
    const t = harness();
    t.controller.press();
    await t.settle();
    expect(t.calls).toEqual(STARTED);
    expect(t.panels[0]!.dictation).toMatchObject({ sessionId: "0000-id", phase: "recording", microphone: "Default microphone", previewEnabled: true });

    t.update({ type: "amplitude", amplitude: 0.4 });
    t.update({ type: "transcript", text: "hello", partial: "wor" });
    t.update({ type: "previewUnavailable" });
    expect(t.controller.state.panel).toMatchObject({ level: 0.4, dictation: { text: "hello", partial: "wor", previewUnavailable: true } });

    t.controller.release();
    await t.settle();
    expect(t.calls.slice(STARTED.length)).toEqual([
      "overlay processing",
      `stop ${OWNER}`,
      'insert_text [":1.5","/entry"] hello world',
      "discard /tmp/corvane-dictation-abc123.wav",
      ...ENDED,
    ]);
    expect(t.panels.at(-1)!.dictation.phase).toBe("processing");
    expect(t.controller.state).toEqual({ panel: null, last: { text: "hello world", at: 42 } });
  });

  it("a release while the recording starts finishes it once started; hands-free ignores releases and stops on the next press", async () => {
    const quick = harness();
    quick.hold.start = deferred<null>();
    quick.controller.press();
    await quick.settle();
    quick.controller.release();
    await quick.settle();
    expect(quick.calls).not.toContain(`stop ${OWNER}`);
    quick.hold.start.resolve(null);
    await quick.settle();
    expect(quick.calls).toContain(`stop ${OWNER}`);
    expect(quick.deps.insertText).toHaveBeenCalledOnce();

    const free = harness();
    free.controller.setHandsFree(true);
    free.controller.press();
    await free.settle();
    free.controller.release();
    await free.settle();
    expect(free.deps.stopRecording).not.toHaveBeenCalled();
    free.controller.press();
    await free.settle();
    expect(free.deps.stopRecording).toHaveBeenCalledOnce();
    expect(free.deps.insertText).toHaveBeenCalledOnce();
  });

  it("stops by itself 300 s after the recording started", async () => {
    const t = harness();
    t.controller.press();
    await t.settle();
    await vi.advanceTimersByTimeAsync(DICTATION_LIMIT_MS - 1);
    expect(t.deps.stopRecording).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(t.deps.stopRecording).toHaveBeenCalledWith(OWNER);
    expect(t.deps.insertText).toHaveBeenCalledOnce();
  });

  it("a cancel during the start cancels the recording once it has started; one while recording at once; nothing is typed", async () => {
    const during = harness();
    during.hold.start = deferred<null>();
    during.controller.press();
    await during.settle();
    during.controller.cancel();
    during.controller.release();
    await during.settle();
    expect(during.deps.cancelRecording).not.toHaveBeenCalled();
    during.hold.start.resolve(null);
    await during.settle();
    expect(during.calls.slice(STARTED.length)).toEqual([`cancel ${OWNER}`, ...ENDED]);

    const later = harness();
    later.controller.press();
    await later.settle();
    later.controller.barAction("another-session", "cancel");
    expect(later.deps.cancelRecording).not.toHaveBeenCalled();
    later.controller.barAction("0000-id", "cancel");
    await later.settle();
    expect(later.calls.slice(STARTED.length)).toEqual([`cancel ${OWNER}`, ...ENDED]);
    expect(later.deps.stopRecording).not.toHaveBeenCalled();
    expect(later.controller.state).toEqual({ panel: null, last: null });
  });

  it("without a preview transcript the file is transcribed in batch; an empty text types nothing", async () => {
    const t = harness({ setup: { microphone: "USB Mic", preview: null, previewEnabled: false }, audio: { filePath: "/tmp/d.wav", durationMs: 900, transcript: null } });
    t.controller.press();
    await t.settle();
    expect(t.calls).toContain(`start ${OWNER} USB Mic no preview`);
    t.controller.release();
    await t.settle();
    expect(t.calls.slice(STARTED.length)).toEqual([
      "overlay processing",
      `stop ${OWNER}`,
      "batch /tmp/d.wav",
      'insert_text [":1.5","/entry"] from the file',
      "discard /tmp/d.wav",
      ...ENDED,
    ]);

    const silent = harness({ audio: { filePath: "/tmp/s.wav", durationMs: 300, transcript: "  " } });
    silent.controller.press();
    await silent.settle();
    silent.controller.release();
    await silent.settle();
    expect(silent.deps.insertText).not.toHaveBeenCalled();
    expect(silent.calls).toContain("discard /tmp/s.wav");
    expect(silent.controller.state.panel?.dictation).toMatchObject({ phase: "error", text: NOTHING_HEARD });
  });

  it("a refused insertion shows why, still discards the file and keeps the text for Copy; the failure hides after a moment", async () => {
    const t = harness();
    vi.mocked(t.deps.insertText).mockRejectedValueOnce("The focused field changed. Dictation was not inserted.");
    t.controller.press();
    await t.settle();
    t.controller.release();
    await t.settle();
    expect(t.calls).toContain("discard /tmp/corvane-dictation-abc123.wav");
    expect(t.calls).toContain("active false");
    expect(t.controller.state.panel?.dictation).toMatchObject({ phase: "error", text: "The dictation was not typed: The focused field changed. Dictation was not inserted." });
    expect(t.controller.state.last?.text).toBe("hello world");
    expect(t.calls).not.toContain("panel hide");
    await vi.advanceTimersByTimeAsync(ERROR_SHOWN_MS);
    expect(t.calls.at(-1)).toBe("panel hide");
    expect(t.controller.state.panel).toBeNull();
  });

  it("asks for the focused field again when the keys are let go (the key grab holds the focus meanwhile); still none: nothing is kept", async () => {
    const later = harness();
    vi.mocked(later.deps.captureTarget).mockRejectedValueOnce("Focus an editable text field before dictating.").mockResolvedValueOnce("[\":1.9\",\"/later\"]");
    later.controller.press();
    await later.settle();
    expect(later.deps.startSystemRecording).toHaveBeenCalledOnce();
    expect(later.panels.at(-1)!.dictation.phase).toBe("recording");
    later.controller.release();
    await later.settle();
    expect(later.deps.insertText).toHaveBeenCalledWith('[":1.9","/later"]', "hello world");

    const never = harness();
    vi.mocked(never.deps.captureTarget).mockRejectedValue("Focus an editable text field before dictating.");
    never.controller.press();
    await never.settle();
    never.controller.release();
    await vi.advanceTimersByTimeAsync(TARGET_RETRIES * TARGET_RETRY_MS);
    expect(never.deps.captureTarget).toHaveBeenCalledTimes(1 + TARGET_RETRIES);
    expect(never.deps.stopRecording).not.toHaveBeenCalled();
    expect(never.calls).toContain(`cancel ${OWNER}`);
    expect(never.deps.insertText).not.toHaveBeenCalled();
    expect(never.controller.state.panel?.dictation).toMatchObject({ phase: "error", text: "Focus an editable text field before dictating." });
  });

  it("shows why a dictation cannot start in the panel; a meeting capture keeps the shortcut quiet", async () => {
    const t = harness();
    vi.mocked(t.deps.setup).mockRejectedValueOnce(new Error("Choose a transcription provider in Settings before dictating."));
    t.controller.press();
    await t.settle();
    expect(t.deps.startSystemRecording).not.toHaveBeenCalled();
    expect(t.panels.at(-1)!.dictation).toMatchObject({ phase: "error", text: "Choose a transcription provider in Settings before dictating." });

    const meeting = harness({ meeting: true });
    meeting.controller.press();
    await meeting.settle();
    expect(meeting.deps.setup).not.toHaveBeenCalled();
    expect(meeting.deps.panel.show).not.toHaveBeenCalled();
  });

  it("waits at most 5 s for the bar before it starts recording", async () => {
    const t = harness();
    t.hold.panel = deferred<null>();
    t.controller.press();
    await t.settle();
    expect(t.deps.startSystemRecording).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(PANEL_SHOW_LIMIT_MS);
    expect(t.deps.startSystemRecording).toHaveBeenCalledOnce();
  });

  it("the bar's preview toggle folds the preview panel of its own dictation", async () => {
    const t = harness();
    t.controller.press();
    await t.settle();
    expect(t.controller.state.panel?.expanded).toBe(true);
    t.controller.barAction("0000-id", "togglePreview");
    expect(t.controller.state.panel?.expanded).toBe(false);
    t.controller.barAction("0000-id", "finish");
    await t.settle();
    expect(t.deps.insertText).toHaveBeenCalledOnce();
  });
});
