// The audio retention pass: the recordings of deleted sessions go once the retention chosen in
// Settings > Audio has passed, and the expired voiceprint candidates with them. The main window runs it
// once the database is ready, then every six hours while the page lives.
//
// The vault's sweep removes the audio of every session folder whose id it is not given, so it runs only
// on a whole list of the live sessions, read in one query: a failed or empty read skips it.

import { fsSyncCommands, settingsCommands, transcriptionCommands } from "../bindings";
import { execute } from "../data/db";
import { member, normalizeDocument } from "../data/settings";

export const RETENTION_INTERVAL_MS = 21_600_000;

const DAY_MS = 86_400_000;

/** The choices of `general.audio_retention`: how long after its deletion a session's recording stays. */
export const RETENTION_CHOICES = [
  { value: "none", label: "Right away", ms: 0 },
  { value: "oneDay", label: "1 day", ms: DAY_MS },
  { value: "threeDays", label: "3 days", ms: 3 * DAY_MS },
  { value: "oneWeek", label: "1 week", ms: 7 * DAY_MS },
  { value: "oneMonth", label: "30 days", ms: 30 * DAY_MS },
  { value: "forever", label: "Never (keep them)", ms: null },
] as const;

export type RetentionChoice = (typeof RETENTION_CHOICES)[number]["value"];

/** The stored value as a choice; anything else keeps the recordings, as the default does. */
export function retentionChoice(value: unknown): RetentionChoice {
  return RETENTION_CHOICES.find((choice) => choice.value === value)?.value ?? "forever";
}

/** What the deletion of a session does to its recording, by `general.audio_retention`. */
export function recordingAfterDeletionText(value: unknown): string {
  const choice = RETENTION_CHOICES.find((entry) => entry.value === retentionChoice(value))!;
  if (choice.ms === 0) return "Its recording, if it has one, is deleted too.";
  if (choice.ms === null) return "Its recording, if it has one, stays on this computer: Settings > Audio keeps the recordings of deleted sessions.";
  return `Its recording, if it has one, is deleted ${choice.label} later, as Settings > Audio says.`;
}

/** The retention in milliseconds, or null when recordings are kept forever. */
export function retentionMs(value: unknown): number | null {
  const choice = retentionChoice(value);
  return RETENTION_CHOICES.find((entry) => entry.value === choice)!.ms;
}

// One query for every live session: never a page of the session list.
export const LIVE_SESSION_IDS_SQL = "SELECT id FROM sessions WHERE deleted_at IS NULL";

/** What one pass needs; the tests give fakes. */
export interface RetentionServices {
  loadSettings: () => Promise<unknown>;
  liveSessionIds: () => Promise<unknown[]>;
  deleteOrphanedExpired: (knownSessionIds: string[], retentionMs: number, nowMs: number) => Promise<string[]>;
  cleanupVoiceprints: () => Promise<number>;
  now: () => number;
}

export const bridgeRetention: RetentionServices = {
  loadSettings: settingsCommands.load,
  liveSessionIds: async () => (await execute(LIVE_SESSION_IDS_SQL)).map((row) => row.id),
  deleteOrphanedExpired: fsSyncCommands.audioDeleteOrphanedExpired,
  cleanupVoiceprints: transcriptionCommands.cleanupExpiredVoiceprintCandidates,
  now: () => Date.now(),
};

export type SweepOutcome =
  | { kind: "kept"; reason: string }
  | { kind: "swept"; removed: string[] };

/** The sweep of one pass: its outcome, or the refusal of the sweep itself (rejected). */
export async function sweepExpiredAudio(services: RetentionServices): Promise<SweepOutcome> {
  let settings: unknown;
  try {
    settings = await services.loadSettings();
  } catch (error) {
    return { kind: "kept", reason: `the settings could not be read: ${String(error)}` };
  }
  const retention = retentionMs(member<unknown>(normalizeDocument(settings), "general", "audio_retention"));
  if (retention === null) return { kind: "kept", reason: "recordings are kept forever" };
  let ids: unknown[];
  try {
    ids = await services.liveSessionIds();
  } catch (error) {
    return { kind: "kept", reason: `the sessions could not be read: ${String(error)}` };
  }
  if (ids.length === 0) return { kind: "kept", reason: "no session was read" };
  // A row without a usable id would leave its session out of the list, and its recording unprotected.
  if (!ids.every((id): id is string => typeof id === "string" && id !== "")) return { kind: "kept", reason: "a session was read without its id" };
  return { kind: "swept", removed: await services.deleteOrphanedExpired(ids, retention, services.now()) };
}

/** One pass: the sweep, then the voiceprint candidates' clean-up whatever became of it. Failures are logged. */
export async function runRetentionPass(services: RetentionServices = bridgeRetention): Promise<void> {
  try {
    const outcome = await sweepExpiredAudio(services);
    if (outcome.kind === "kept") console.info(`the audio retention pass removed nothing: ${outcome.reason}`);
    else if (outcome.removed.length > 0) console.info(`the audio retention pass removed the audio of ${outcome.removed.length} deleted sessions`);
  } catch (error) {
    console.warn("the audio retention pass failed", String(error));
  }
  await services.cleanupVoiceprints().catch((error: unknown) => console.warn("the voiceprint candidates' clean-up failed", String(error)));
}

/**
 * Starts the cadence: one pass now, then one per interval; a pass still going when the next is due
 * makes that one skip. Gives the function that stops it.
 */
export function startRetentionCadence(pass: () => Promise<void> = runRetentionPass): () => void {
  let running = false;
  const run = () => {
    if (running) return;
    running = true;
    pass()
      .catch((error: unknown) => console.warn("the audio retention pass failed", String(error)))
      .finally(() => {
        running = false;
      });
  };
  run();
  const timer = setInterval(run, RETENTION_INTERVAL_MS);
  return () => clearInterval(timer);
}

let started = false;

/** The main window's one cadence per page: a shell mounted again does not start another. */
export function startWindowRetention(): void {
  if (started) return;
  started = true;
  startRetentionCadence();
}
