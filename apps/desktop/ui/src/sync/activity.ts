// The user's own work announced to sync, so that sync yields to it: a capture ("capture", keyed by its
// session and transcript), a batch transcription ("transcription") and note generation ("enhance"),
// each key unique to its run. The back end's begin returns once the sync work in flight has drained
// (2 s at most for a capture, 15 s otherwise); its end lets a deferred sync run.
//
// Announcing never stands in the way of the work: a begin or end that fails (the drain's time limit,
// "rezavoviv_activity_drain_timeout"; a sync that is being configured, "rezavoviv_activity_deferred";
// a back end without these commands) is a warning in the console, and the work goes on.

import { invoke } from "../bridge";
import { syncLog } from "./diagnostics";

export const BEGIN_ACTIVITY_COMMAND = "plugin:db|begin_rezavoviv_activity";
export const END_ACTIVITY_COMMAND = "plugin:db|end_rezavoviv_activity";

export type SyncActivityName = "capture" | "transcription" | "enhance";

/** The two back-end commands; tests give fakes. */
export interface SyncActivityCommands {
  begin(activity: SyncActivityName, key: string): Promise<unknown>;
  end(activity: SyncActivityName, key: string): Promise<unknown>;
}

export const bridgeActivityCommands: SyncActivityCommands = {
  begin: (activity, key) => invoke<null>(BEGIN_ACTIVITY_COMMAND, { activity, key }),
  end: (activity, key) => invoke<null>(END_ACTIVITY_COMMAND, { activity, key }),
};

/** An announced activity; `end` may be called more than once and never rejects. */
export interface SyncActivity {
  readonly activity: SyncActivityName;
  readonly key: string;
  end(): Promise<void>;
}

// The activities this page has begun and not yet ended, and who waits for there to be none.
let running = 0;
const idleWaiters = new Set<() => void>();

/** Resolves once this page runs no announced activity (at once when it runs none). */
export function syncActivitiesIdle(): Promise<void> {
  if (running === 0) return Promise.resolve();
  return new Promise((resolve) => idleWaiters.add(resolve));
}

/** How many announced activities this page runs. */
export function syncActivitiesRunning(): number {
  return running;
}

function activityEnded(): void {
  running -= 1;
  if (running > 0) return;
  const waiters = [...idleWaiters];
  idleWaiters.clear();
  for (const resolve of waiters) resolve();
}

/** The activity key of a capture: its session and its transcript (none for audio only), joined by a colon. */
export function captureActivityKey(sessionId: string, transcriptId: string | null): string {
  return `${sessionId}:${transcriptId ?? ""}`;
}

/**
 * Announces the activity and waits for the back end's answer; never rejects. The returned handle ends
 * it; the end is sent even when the begin failed, since a begin cut off on its way may have registered
 * the activity (an end of an activity that is not registered changes nothing).
 */
export async function beginSyncActivity(
  activity: SyncActivityName,
  key: string,
  commands: SyncActivityCommands = bridgeActivityCommands,
): Promise<SyncActivity> {
  running += 1;
  try {
    await commands.begin(activity, key);
  } catch (reason) {
    syncLog.warn(`the ${activity} goes on without pausing sync (${key})`, reason);
  }
  let ending: Promise<void> | null = null;
  return {
    activity,
    key,
    end: () =>
      (ending ??= endSyncActivity(activity, key, commands).finally(activityEnded)),
  };
}

/** Ends the activity (also one this page did not begin, as after a reload); never rejects. */
export async function endSyncActivity(
  activity: SyncActivityName,
  key: string,
  commands: SyncActivityCommands = bridgeActivityCommands,
): Promise<void> {
  try {
    await commands.end(activity, key);
  } catch (reason) {
    syncLog.warn(`sync was not told that the ${activity} ended (${key})`, reason);
  }
}

/** Runs `work` inside the activity: announced before it starts, ended when it settles either way. */
export async function withSyncActivity<T>(
  activity: SyncActivityName,
  key: string,
  work: () => Promise<T>,
  commands: SyncActivityCommands = bridgeActivityCommands,
): Promise<T> {
  const announced = await beginSyncActivity(activity, key, commands);
  try {
    return await work();
  } finally {
    await announced.end();
  }
}
