// The first completed sync after a set-up the user asked for: the loop's status is read every 5 s
// until a pass has completed since the configuration began, then it is announced once.

import { STATUS_POLL_MS, type SyncStatus } from "./status";

export interface FirstSyncDeps {
  readStatus: () => Promise<SyncStatus>;
  /** Runs `run` after `ms`; answers a function that cancels it. */
  schedule: (run: () => void, ms: number) => () => void;
  /** Shows the announcement (under its notification switch); `sinceMs` names the set-up. */
  announce: (sinceMs: number) => Promise<void>;
}

export class FirstSyncWatch {
  private cancel: (() => void) | null = null;
  private armed = 0;

  constructor(private readonly deps: FirstSyncDeps) {}

  /** Watches for a pass completed at or after `sinceMs`; replaces what was watched before. */
  arm(sinceMs: number): void {
    this.stop();
    const armed = this.armed;
    const tick = async () => {
      this.cancel = null;
      if (armed !== this.armed) return;
      let done = false;
      try {
        const status = await this.deps.readStatus();
        done = status.lastSyncAtMs !== null && status.lastSyncAtMs >= sinceMs;
      } catch {
        // A busy or unreadable status is read again at the next tick.
      }
      if (armed !== this.armed) return;
      if (!done) {
        this.cancel = this.deps.schedule(() => void tick(), STATUS_POLL_MS);
        return;
      }
      this.armed++;
      await this.deps.announce(sinceMs).catch((error: unknown) => console.warn("[sync] the first sync was not announced:", error));
    };
    void tick();
  }

  /** Nothing is announced for the set-up watched so far (sync stopped, or set up again). */
  stop(): void {
    this.armed++;
    this.cancel?.();
    this.cancel = null;
  }
}
