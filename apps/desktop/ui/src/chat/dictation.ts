// Dictation into the chat box: a press records the microphone of Settings under an owner of its own, a
// second press (or 300 s) stops it, the recording is transcribed as a file and its text handed to the
// box. The recording is discarded whatever happened; a start that fails, or a box that goes away while
// starting or recording, cancels it.

import type { RecordedAudio } from "../bindings";
import type { DictationConnection } from "../dictation/setup";
import { uuidV4 } from "../ids";

export const CHAT_DICTATION_LIMIT_MS = 300_000;

export type ChatDictationPhase = "idle" | "starting" | "recording" | "transcribing";

export interface ChatDictationDeps {
  connection: () => Promise<DictationConnection>;
  startRecording: (microphone: string | null, owner: string) => Promise<unknown>;
  stopRecording: (owner: string) => Promise<RecordedAudio>;
  cancelRecording: (owner: string) => Promise<unknown>;
  discardRecording: (filePath: string) => Promise<unknown>;
  transcribe: (connection: DictationConnection, filePath: string) => Promise<string>;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (timer: unknown) => void;
}

export interface ChatDictationView {
  phase: ChatDictationPhase;
  error: string | null;
}

function reason(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.replace(/[.\s]+$/, "");
}

export class ChatDictation {
  view: ChatDictationView = { phase: "idle", error: null };
  private owner = "";
  private connection: DictationConnection | null = null;
  private timer: unknown = null;
  private disposed = false;

  constructor(
    private readonly deps: ChatDictationDeps,
    private readonly onText: (text: string) => void,
    private readonly onChange: (view: ChatDictationView) => void,
  ) {}

  private set(view: ChatDictationView): void {
    this.view = view;
    if (!this.disposed) this.onChange(view);
  }

  /** The microphone button: starts, or stops a recording under way. */
  async press(): Promise<void> {
    if (this.view.phase === "idle") return this.start();
    if (this.view.phase === "recording") return this.stop();
  }

  private async start(): Promise<void> {
    const owner = `chat-dictation-${uuidV4()}`;
    this.owner = owner;
    this.set({ phase: "starting", error: null });
    try {
      this.connection = await this.deps.connection();
      await this.deps.startRecording(this.connection.setup.microphone, owner);
    } catch (error) {
      await this.deps.cancelRecording(owner).catch(() => undefined);
      this.set({ phase: "idle", error: `The dictation did not start: ${reason(error)}.` });
      return;
    }
    if (this.disposed) {
      // The box went away while the recording started.
      await this.deps.cancelRecording(owner).catch(() => undefined);
      return;
    }
    this.set({ phase: "recording", error: null });
    this.timer = this.deps.setTimer(() => void this.stop(), CHAT_DICTATION_LIMIT_MS);
  }

  private async stop(): Promise<void> {
    if (this.view.phase !== "recording") return;
    this.deps.clearTimer(this.timer);
    this.set({ phase: "transcribing", error: null });
    let audio: RecordedAudio;
    try {
      audio = await this.deps.stopRecording(this.owner);
    } catch (error) {
      await this.deps.cancelRecording(this.owner).catch(() => undefined);
      this.set({ phase: "idle", error: `The recording could not be finished: ${reason(error)}.` });
      return;
    }
    let error: string | null = null;
    try {
      const text = (await this.deps.transcribe(this.connection!, audio.filePath)).trim();
      if (text === "") error = "Nothing was heard. Try again closer to the microphone.";
      else if (!this.disposed) this.onText(text);
    } catch (failure) {
      error = `The dictation could not be transcribed: ${reason(failure)}.`;
    } finally {
      await this.deps.discardRecording(audio.filePath).catch((failure: unknown) => console.warn("The chat dictation's recording was not deleted", String(failure)));
    }
    this.set({ phase: "idle", error });
  }

  /** The box goes away: a recording starting or under way is cancelled. */
  dispose(): void {
    const phase = this.view.phase;
    this.disposed = true;
    this.deps.clearTimer(this.timer);
    if (phase === "starting" || phase === "recording") void this.deps.cancelRecording(this.owner).catch(() => undefined);
  }
}
