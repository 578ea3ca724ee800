// What the back end says of the sync loop (`get_rezavoviv_status`), read into a record, and the lines
// of Settings > Sync's status list made from it. The back end redacts its error texts; they are shown
// as it gives them.

import { describeCommandError } from "../command-errors";
import { sizeText } from "../browser-files";

export const STATUS_POLL_MS = 5000;

export interface SyncPass {
  atMs: number;
  trigger: "background" | "manual" | string;
  status: "completed" | "progress" | "failed" | string;
  sentBytes: number;
  receivedBytes: number;
  error: string | null;
}

export interface SyncStatus {
  configured: boolean;
  running: boolean;
  lastSyncAtMs: number | null;
  /** Null while the back end cannot tell (a pass runs, or sync is paused). */
  hasUnsentChanges: boolean | null;
  lastError: string | null;
  consecutiveFailures: number;
  configurationError: string | null;
  activityPaused: boolean;
  deferredForCapture: boolean;
  /** The most recent passes, newest first. */
  passes: SyncPass[];
  recoveryPending: boolean;
  recoveryDelayed: boolean;
  recoveryPhase: string | null;
  recoveryError: string | null;
}

export const STATUS_UNREADABLE = "Brevanto could not read the state of sync. Try again in a moment.";

const flag = (value: unknown) => value === true;
const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null);
const text = (value: unknown) => (typeof value === "string" && value.trim() !== "" ? value : null);

function readPass(value: unknown): SyncPass | null {
  if (typeof value !== "object" || value === null) return null;
  const entry = value as Record<string, unknown>;
  const atMs = count(entry.timestamp_ms);
  if (atMs === null || typeof entry.trigger !== "string" || typeof entry.status !== "string") return null;
  return { atMs, trigger: entry.trigger, status: entry.status, sentBytes: count(entry.sent_bytes) ?? 0, receivedBytes: count(entry.received_bytes) ?? 0, error: text(entry.error) };
}

/** The status object as a record; keys the back end leaves out (a busy database) read as unknown. */
export function readSyncStatus(answer: unknown): SyncStatus {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) throw new Error(STATUS_UNREADABLE);
  const a = answer as Record<string, unknown>;
  const log = Array.isArray(a.activity_log) ? a.activity_log.map(readPass).filter((pass): pass is SyncPass => pass !== null) : [];
  return {
    configured: flag(a.configured),
    running: flag(a.running),
    lastSyncAtMs: count(a.last_sync_at_ms),
    hasUnsentChanges: typeof a.has_unsent_changes === "boolean" ? a.has_unsent_changes : null,
    lastError: text(a.last_error),
    consecutiveFailures: count(a.consecutive_failures) ?? 0,
    configurationError: text(a.configuration_error),
    activityPaused: flag(a.activity_paused),
    deferredForCapture: flag(a.deferred_for_capture),
    passes: log.sort((x, y) => y.atMs - x.atMs),
    recoveryPending: flag(a.recovery_pending),
    recoveryDelayed: flag(a.recovery_delayed),
    recoveryPhase: text(a.recovery_phase),
    recoveryError: text(a.recovery_error),
  };
}

const RECOVERY_STEPS: Record<string, string> = {
  need_first_logout: "leaving the server's session",
  need_barrier_insert: "marking where to start again",
  need_barrier_confirm: "waiting for the server to confirm that mark",
  need_clean_receive: "receiving everything again",
  need_witness_repair: "checking the server's record of changes",
  need_barrier_cleanup: "removing the mark",
  need_transport_resume: "resuming sync",
};

export interface StatusLine {
  term: string;
  value: string;
  tone?: "error" | "warning";
}

export const SETUP_ERROR = "Set-up error";

const times = (n: number) => (n === 1 ? "once" : `${n} times in a row`);

/** The back end's "<step>: <error>" of a failed set-up, as the error's sentence. */
function setupErrorText(text: string, sentence: (error: string) => string): string {
  const found = /^[a-z_]+: (.+)$/s.exec(text);
  return sentence(found ? found[1]! : text);
}

/**
 * The status list's lines; `when` writes an instant (ms since 1970) in the user's format, `sentence` a
 * set-up refusal as the set-up itself words it.
 */
export function statusLines(status: SyncStatus, when: (ms: number) => string, sentence: (error: string) => string = describeCommandError): StatusLine[] {
  const lines: StatusLine[] = [];
  const state = !status.running
    ? status.configured
      ? "stopped"
      : "off"
    : status.deferredForCapture
      ? "paused while Brevanto records"
      : status.activityPaused
        ? "paused while Brevanto writes notes"
        : "running";
  lines.push({ term: "Sync", value: state });
  lines.push({ term: "Last sync", value: status.lastSyncAtMs === null ? "not yet" : when(status.lastSyncAtMs) });
  if (status.hasUnsentChanges !== null) lines.push({ term: "Changes not sent yet", value: status.hasUnsentChanges ? "some, sent with the next sync" : "none" });
  // A failure is history once a pass succeeded after it.
  if (status.lastError !== null && status.consecutiveFailures > 0)
    lines.push({ term: "Last error", value: `${describeCommandError(status.lastError)} (failed ${times(status.consecutiveFailures)}; Brevanto keeps trying)`, tone: "error" });
  if (status.configurationError !== null) lines.push({ term: SETUP_ERROR, value: setupErrorText(status.configurationError, sentence), tone: "error" });
  if (status.recoveryPending) {
    const step = status.recoveryPhase === null ? "under way" : (RECOVERY_STEPS[status.recoveryPhase] ?? `step ${status.recoveryPhase.replaceAll("_", " ")}`);
    const parts = [`Sync is being restored after a reset: ${step}.`];
    if (status.recoveryDelayed) parts.push("This is taking longer than usual.");
    if (status.recoveryError !== null) parts.push(`Last problem: ${describeCommandError(status.recoveryError)}`);
    lines.push({ term: "Recovery", value: parts.join(" "), tone: status.recoveryDelayed || status.recoveryError !== null ? "error" : "warning" });
  }
  return lines;
}

/** One pass of the activity log as a line. */
export function passLine(pass: SyncPass, when: (ms: number) => string): string {
  const how = pass.trigger === "manual" ? "asked" : "scheduled";
  const outcome = pass.status === "completed" ? "done" : pass.status === "failed" ? "failed" : "under way";
  const bytes = `${sizeText(pass.sentBytes)} sent, ${sizeText(pass.receivedBytes)} received`;
  return `${when(pass.atMs)} · ${how} · ${outcome} · ${bytes}${pass.error ? ` · ${describeCommandError(pass.error)}` : ""}`;
}
