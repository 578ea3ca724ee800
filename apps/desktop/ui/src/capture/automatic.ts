// Recordings started from a meeting detection or at a scheduled meeting's start. Such a capture starts
// through the window's capture controller like any other, titled "Meeting with <first app>" (or after
// the calendar event, whose session it is), and remembers the applications that triggered it: it stops
// when they all let go of the microphone (with `general.auto_stop_meetings`; one started for an event
// has none and is stopped by the user), and at its stop it is discarded when it heard nothing
// (automatic-discard.ts).

import type { InstalledApp } from "../bindings";
import { bridgeDb, execute, type DbBridge } from "../data/db";
import { createSession } from "../data/sessions";
import { bridgeDiscardDeps, settleAutomaticCapture, type DiscardDeps } from "./automatic-discard";
import type { CaptureController } from "./controller";

export interface AutomaticCapture {
  sessionId: string;
  apps: InstalledApp[];
  initialTitle: string;
  /** Applications of `apps` still holding the microphone. */
  active: Set<string>;
}

export function automaticTitle(apps: InstalledApp[]): string {
  return `Meeting with ${apps[0]?.name || "an application"}`;
}

export interface AutomaticDeps {
  db: DbBridge;
  /** A new session, made for a calendar event when `eventId` is given. */
  createSession: (eventId?: string) => Promise<string>;
  discard: DiscardDeps;
  /** The session exists and its capture is starting: its page, where the recording or its failure shows. */
  onOpened: (capture: AutomaticCapture) => void;
  /** The capture began: the recording notice. */
  onStarted: (capture: AutomaticCapture) => void;
}

export class AutomaticRecordings {
  private current: AutomaticCapture | null = null;
  private seenRunning = false;
  /** A start is on its way (its session being made): a second acceptance meanwhile starts nothing. */
  private starting = false;
  private readonly deps: AutomaticDeps;
  readonly dispose: () => void;

  constructor(
    private readonly controller: CaptureController,
    deps: Partial<AutomaticDeps> = {},
  ) {
    this.deps = {
      db: bridgeDb,
      createSession: (eventId) => createSession(eventId, deps.db ?? bridgeDb),
      discard: bridgeDiscardDeps(deps.db ?? bridgeDb),
      onOpened: () => undefined,
      onStarted: () => undefined,
      ...deps,
    };
    this.dispose = controller.subscribe(() => this.follow());
  }

  get capture(): AutomaticCapture | null {
    return this.current;
  }

  /**
   * Starts a recording for the detected `apps` (none for a scheduled meeting, `event`), unless one
   * already runs; answers its session, or null.
   */
  async start(apps: InstalledApp[], event?: { id: string; title: string }): Promise<string | null> {
    if (this.controller.state.phase !== "idle" || this.current || this.starting) return null;
    this.starting = true;
    try {
      const sessionId = await this.deps.createSession(event?.id);
      const initialTitle = event !== undefined && event.title.trim() !== "" ? event.title : automaticTitle(apps);
      await execute("UPDATE main.sessions SET title = ? WHERE id = ?", [initialTitle, sessionId], this.deps.db);
      const capture: AutomaticCapture = { sessionId, apps, initialTitle, active: new Set(apps.map((app) => app.id)) };
      this.current = capture;
      this.seenRunning = false;
      this.deps.onOpened(capture);
      await this.controller.start(sessionId);
      if (this.controller.state.phase === "idle") {
        // It did not start (the settings, the provider): the session's page shows why, and the session stays for the user.
        this.current = null;
        return null;
      }
      this.deps.onStarted(capture);
      return sessionId;
    } finally {
      this.starting = false;
    }
  }

  /** Applications stopped using the microphone: the capture stops once all that triggered it have. */
  micStopped(apps: InstalledApp[], autoStop: boolean): void {
    const capture = this.current;
    if (!capture || capture.apps.length === 0) return;
    for (const app of apps) capture.active.delete(app.id);
    if (autoStop && capture.active.size === 0) void this.controller.stop();
  }

  private follow(): void {
    const capture = this.current;
    if (!capture) return;
    const view = this.controller.state;
    if (view.sessionId !== capture.sessionId && view.phase !== "idle") return;
    if (view.phase === "recording" || view.phase === "finalizing") this.seenRunning = true;
    if (view.phase !== "idle" || !this.seenRunning) return;
    this.current = null;
    const stopped = {
      sessionId: capture.sessionId,
      automatic: true,
      hadAudioOrTranscript: false,
      initialTitle: capture.initialTitle,
      transcriptTouched: false,
      transcriptionCompleted: view.error === null,
    };
    void settleAutomaticCapture(stopped, this.deps.discard);
  }
}
