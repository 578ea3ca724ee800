// Push-to-talk dictation into any application: the dictation shortcut's press starts a recording of
// the microphone (with the live preview when it is on), its release (or the next press when
// hands-free, or 300 s) stops it, and the text (the preview's, else the file transcribed) is typed into
// the field that had the focus at the press (on X11, where the shortcut's key grab takes the focus from
// the field while the keys are held, the field that has it again once they are let go). The floating bar shows the dictation; Escape, the bar's
// cancel and the shortcut's other events cancel it. The last dictation is kept in memory for Settings.

import type { FloatingDictationState, PreviewConfig, RecordedAudio, RecordingUpdate } from "../bindings";

/** A dictation that nobody stops ends this long after its recording started. */
export const DICTATION_LIMIT_MS = 300_000;
/** The panel's show is awaited this long at most before the recording starts. */
export const PANEL_SHOW_LIMIT_MS = 5_000;
/** A dictation that failed shows why in the panel this long. */
export const ERROR_SHOWN_MS = 4_000;
/**
 * On X11 the shortcut's key grab takes the keyboard focus from the field while the keys are held, so the
 * field may only be found once they are let go: the focus check is tried again then, this often (over
 * two seconds, as long as the insertion waits for the modifiers).
 */
export const TARGET_RETRIES = 20;
export const TARGET_RETRY_MS = 100;

export const NOTHING_HEARD = "Nothing was heard. Hold the shortcut while you speak.";

/** What a dictation needs from Settings, read at its press. */
export interface DictationSetup {
  /** The microphone setting; null for the system's default. */
  microphone: string | null;
  /** The live preview's connection; null without the preview (or without a provider to run it). */
  preview: PreviewConfig | null;
  previewEnabled: boolean;
}

export interface DictationDeps {
  /** The settings of the next dictation; rejects with a sentence when it cannot run (no provider, no key). */
  setup(): Promise<DictationSetup>;
  meetingCaptureRunning(): boolean;
  captureTarget(): Promise<string>;
  insertText(target: string, text: string): Promise<unknown>;
  startSystemRecording(microphone: string | null, owner: string, preview: PreviewConfig | null, onUpdate: (update: RecordingUpdate) => void): Promise<unknown>;
  stopRecording(owner: string): Promise<RecordedAudio>;
  cancelRecording(owner: string): Promise<unknown>;
  discardRecording(filePath: string): Promise<unknown>;
  /** The recorded file transcribed in batch: its text. */
  transcribeFile(filePath: string): Promise<string>;
  overlay: { setPhase(phase: "recording" | "processing"): Promise<unknown>; show(): Promise<unknown>; hide(): Promise<unknown> };
  /** Arms or disarms the Escape shortcuts. */
  setActive(active: boolean): Promise<unknown>;
  /** The floating bar: `show` sends the panel (its promise settles once the bar is shown), `hide` takes it away. */
  panel: { show(panel: DictationPanel): Promise<unknown>; hide(): Promise<unknown> };
  newId(): string;
  now(): number;
  warn(message: string, reason: unknown): void;
}

export type DictationPhase = "starting" | "recording" | "processing" | "error";

/** What the floating bar shows of the dictation. */
export interface DictationPanel {
  dictation: FloatingDictationState;
  level: number;
  /** The preview's text panel is open. */
  expanded: boolean;
}

export interface LastDictation {
  text: string;
  at: number;
}

export interface DictationView {
  /** The dictation under way, or the failure shown; null while idle. */
  panel: DictationPanel | null;
  last: LastDictation | null;
}

interface Run {
  sessionId: string;
  owner: string;
  phase: DictationPhase;
  microphone: string;
  previewEnabled: boolean;
  text: string;
  partial: string;
  previewUnavailable: boolean;
  level: number;
  /** The field that had the focus at the press; null while the focus check refused. */
  target: string | null;
  /** Why the focus check refused at the press. */
  targetRefusal: string;
  /** start_system_recording has resolved: a stop or a cancel may be sent. */
  started: boolean;
  finishAsked: boolean;
  cancelAsked: boolean;
  limit: ReturnType<typeof setTimeout> | null;
}

function messageOf(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return "unknown error";
}

export class DictationController {
  private run: Run | null = null;
  /** The failure the panel shows after a dictation ended. */
  private failure: { panel: DictationPanel; timer: ReturnType<typeof setTimeout> } | null = null;
  private last: LastDictation | null = null;
  private expanded = true;
  private handsFree = false;
  private view: DictationView = { panel: null, last: null };
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: DictationDeps) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get state(): DictationView {
    return this.view;
  }

  setHandsFree(handsFree: boolean): void {
    this.handsFree = handsFree;
  }

  /** The shortcut went down: starts a dictation, or (hands-free) finishes the one under way. */
  press(): void {
    if (this.run) {
      if (this.handsFree) this.finish(this.run);
      return;
    }
    if (this.deps.meetingCaptureRunning()) return;
    void this.begin();
  }

  /** The shortcut went up: finishes the dictation, unless presses toggle it. */
  release(): void {
    if (this.run && !this.handsFree) this.finish(this.run);
  }

  /** Escape, the shortcut's other events and the bar's cancel: nothing is typed. */
  cancel(): void {
    const run = this.run;
    if (!run || run.cancelAsked) return;
    run.cancelAsked = true;
    if (run.started && run.phase === "recording") void this.cancelNow(run);
  }

  /** The floating bar's request, for the dictation it shows only. */
  barAction(sessionId: string, action: "finish" | "cancel" | "togglePreview"): void {
    const run = this.run;
    if (!run || run.sessionId !== sessionId) return;
    if (action === "cancel") this.cancel();
    else if (action === "finish") this.finish(run);
    else {
      this.expanded = !this.expanded;
      this.publish();
    }
  }

  private panelOf(run: Run): DictationPanel {
    return {
      dictation: {
        sessionId: run.sessionId,
        phase: run.phase,
        microphone: run.microphone,
        text: run.text,
        partial: run.partial,
        previewEnabled: run.previewEnabled,
        previewUnavailable: run.previewUnavailable,
      },
      level: run.level,
      expanded: this.expanded && run.previewEnabled,
    };
  }

  private publish(): void {
    const panel = this.run ? this.panelOf(this.run) : (this.failure?.panel ?? null);
    this.view = { panel, last: this.last };
    if (this.run) void this.deps.panel.show(panel!).catch((reason: unknown) => this.deps.warn("The dictation panel was not updated", reason));
    for (const listener of this.listeners) listener();
  }

  private async begin(): Promise<void> {
    this.clearFailure();
    const sessionId = this.deps.newId();
    const run: Run = {
      sessionId,
      owner: `system-dictation-${sessionId}`,
      phase: "starting",
      microphone: "",
      previewEnabled: false,
      text: "",
      partial: "",
      previewUnavailable: false,
      level: 0,
      target: null,
      targetRefusal: "",
      started: false,
      finishAsked: false,
      cancelAsked: false,
      limit: null,
    };
    this.run = run;
    let setup: DictationSetup;
    try {
      setup = await this.deps.setup();
    } catch (reason) {
      await this.fail(run, messageOf(reason));
      return;
    }
    try {
      run.target = await this.deps.captureTarget();
    } catch (reason) {
      // Asked again at the finish, once the shortcut's keys are up.
      run.targetRefusal = messageOf(reason);
    }
    if (run.cancelAsked) {
      await this.end(run);
      return;
    }
    run.microphone = setup.microphone ?? "Default microphone";
    run.previewEnabled = setup.previewEnabled;
    run.phase = "recording";
    this.view = { panel: this.panelOf(run), last: this.last };
    await this.showPanel(this.panelOf(run));
    for (const listener of this.listeners) listener();
    await this.quietly("The dictation overlay was not shown", async () => {
      await this.deps.overlay.setPhase("recording");
      await this.deps.overlay.show();
    });
    await this.quietly("Escape was not armed for the dictation", () => this.deps.setActive(true));
    try {
      await this.deps.startSystemRecording(setup.microphone, run.owner, setup.preview, (update) => this.onUpdate(run, update));
    } catch (reason) {
      await this.fail(run, messageOf(reason));
      return;
    }
    run.started = true;
    run.limit = setTimeout(() => this.finish(run), DICTATION_LIMIT_MS);
    // What came while the recording was starting is done now that it can be.
    if (run.cancelAsked) await this.cancelNow(run);
    else if (run.finishAsked) await this.finishNow(run);
  }

  private async showPanel(panel: DictationPanel): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<void>((resolve) => {
      timer = setTimeout(resolve, PANEL_SHOW_LIMIT_MS);
    });
    const shown = this.deps.panel.show(panel).then(
      () => undefined,
      (reason: unknown) => this.deps.warn("The dictation panel was not shown", reason),
    );
    await Promise.race([shown, limit]);
    clearTimeout(timer);
  }

  private onUpdate(run: Run, update: RecordingUpdate): void {
    if (this.run !== run || run.phase !== "recording") return;
    if (update.type === "amplitude") run.level = Math.min(1, Math.max(0, update.amplitude ?? 0));
    else if (update.type === "transcript") {
      run.text = update.text;
      run.partial = update.partial;
    } else run.previewUnavailable = true;
    this.publish();
  }

  private finish(run: Run): void {
    if (this.run !== run || run.cancelAsked) return;
    if (!run.started) run.finishAsked = true;
    else if (run.phase === "recording") void this.finishNow(run);
  }

  private async finishNow(run: Run): Promise<void> {
    if (run.limit) clearTimeout(run.limit);
    run.phase = "processing";
    this.publish();
    await this.quietly("The dictation overlay was not updated", () => this.deps.overlay.setPhase("processing"));
    if (run.target === null && !(await this.captureAgain(run))) {
      await this.quietly("The dictation was not cancelled", () => this.deps.cancelRecording(run.owner));
      if (run.cancelAsked) await this.end(run);
      else await this.fail(run, run.targetRefusal);
      return;
    }
    let audio: RecordedAudio;
    try {
      audio = await this.deps.stopRecording(run.owner);
    } catch (reason) {
      await this.fail(run, `The dictation was not recorded: ${messageOf(reason)}`);
      return;
    }
    let failure: string | null = null;
    try {
      const text = (audio.transcript ?? (await this.deps.transcribeFile(audio.filePath))).trim();
      if (run.cancelAsked) return;
      if (text === "") failure = NOTHING_HEARD;
      else {
        this.last = { text, at: this.deps.now() };
        await this.deps.insertText(run.target!, text);
      }
    } catch (reason) {
      failure = `The dictation was not typed: ${messageOf(reason)}`;
    } finally {
      await this.quietly("The dictation's recording was not deleted", () => this.deps.discardRecording(audio.filePath));
      if (failure) await this.fail(run, failure);
      else await this.end(run);
    }
  }

  /** The focus check once more, a few times over two seconds; true once it found the field. */
  private async captureAgain(run: Run): Promise<boolean> {
    for (let attempt = 0; attempt < TARGET_RETRIES; attempt++) {
      try {
        run.target = await this.deps.captureTarget();
        return true;
      } catch (reason) {
        run.targetRefusal = messageOf(reason);
      }
      await new Promise((resolve) => setTimeout(resolve, TARGET_RETRY_MS));
      if (run.cancelAsked) return false;
    }
    return false;
  }

  private async cancelNow(run: Run): Promise<void> {
    if (run.limit) clearTimeout(run.limit);
    await this.quietly("The dictation was not cancelled", () => this.deps.cancelRecording(run.owner));
    await this.end(run);
  }

  /** Takes everything of the dictation away; the panel too, unless `keepPanel` (a failure shows in it). */
  private async end(run: Run, keepPanel = false): Promise<void> {
    if (this.run !== run) return;
    this.run = null;
    await this.quietly("Escape was not disarmed after the dictation", () => this.deps.setActive(false));
    await this.quietly("The dictation overlay was not hidden", () => this.deps.overlay.hide());
    if (!keepPanel) await this.quietly("The dictation panel was not hidden", () => this.deps.panel.hide());
    this.publish();
  }

  /** Shows why the dictation failed for a moment, then hides the panel. */
  private async fail(run: Run, message: string): Promise<void> {
    if (this.run !== run) return;
    if (run.limit) clearTimeout(run.limit);
    const panel: DictationPanel = {
      dictation: { ...this.panelOf(run).dictation, phase: "error", text: message, partial: "" },
      level: 0,
      expanded: false,
    };
    this.clearFailure();
    this.failure = {
      panel,
      timer: setTimeout(() => {
        if (this.failure?.panel !== panel) return;
        this.failure = null;
        this.publish();
        if (!this.run) void this.quietly("The dictation panel was not hidden", () => this.deps.panel.hide());
      }, ERROR_SHOWN_MS),
    };
    await this.showPanel(panel);
    await this.end(run, true);
  }

  private clearFailure(): void {
    if (this.failure) clearTimeout(this.failure.timer);
    this.failure = null;
  }

  private async quietly(message: string, work: () => Promise<unknown>): Promise<void> {
    try {
      await work();
    } catch (reason) {
      this.deps.warn(message, reason);
    }
  }
}
