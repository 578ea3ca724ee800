// The main window's sender of the floating bar's state. A change of the level alone goes as an
// amplitude update; anything else as the whole state, with the transcript bubbles only when they
// (by identity) or the session changed, or the bar is shown for a new session. The bar is shown
// after the first update of a session and hidden when there is nothing to show.

import type { FloatingBarState } from "../bindings";

export interface FloatingBarCommands {
  update(state: FloatingBarState): Promise<unknown>;
  updateAmplitude(amplitude: number): Promise<unknown>;
  show(): Promise<unknown>;
  hide(): Promise<unknown>;
}

function sameExceptAmplitude(a: FloatingBarState, b: FloatingBarState): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)] as (keyof FloatingBarState)[]);
  for (const key of keys) {
    if (key === "amplitude") continue;
    const x = a[key] ?? null;
    const y = b[key] ?? null;
    if (key === "transcriptBubbles" ? x !== y : JSON.stringify(x) !== JSON.stringify(y)) return false;
  }
  return true;
}

export class FloatingBarSender {
  private last: { sessionId: string; state: FloatingBarState } | null = null;
  private shownFor: string | null = null;
  /** Calls go out one after another, in the order they were decided. */
  private queue: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly commands: FloatingBarCommands,
    private readonly onError: (reason: unknown) => void = () => undefined,
  ) {}

  private enqueue(call: () => Promise<unknown>): Promise<unknown> {
    this.queue = this.queue.then(call).catch(this.onError);
    return this.queue;
  }

  send(sessionId: string, state: FloatingBarState): Promise<unknown> {
    const last = this.last;
    this.last = { sessionId, state };
    if (last && last.sessionId === sessionId && this.shownFor === sessionId && sameExceptAmplitude(last.state, state)) {
      if (last.state.amplitude === state.amplitude) return this.queue;
      return this.enqueue(() => this.commands.updateAmplitude(state.amplitude));
    }
    const newShow = this.shownFor !== sessionId;
    const bubblesChanged = !last || last.sessionId !== sessionId || last.state.transcriptBubbles !== state.transcriptBubbles;
    const full: FloatingBarState = {
      ...state,
      dictation: state.dictation ?? null,
      transcriptBubbles: bubblesChanged || newShow ? (state.transcriptBubbles ?? null) : null,
    };
    this.shownFor = sessionId;
    return this.enqueue(async () => {
      await this.commands.update(full);
      if (newShow) await this.commands.show();
    });
  }

  /** The panel went away: hide the bar once, and start afresh with the next session. */
  hide(): Promise<unknown> {
    this.last = null;
    if (this.shownFor === null) return this.queue;
    this.shownFor = null;
    return this.enqueue(() => this.commands.hide());
  }
}
