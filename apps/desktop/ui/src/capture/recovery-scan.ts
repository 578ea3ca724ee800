// The start-up look for recovery audio: once the main window's database is ready, the sessions recorded
// lately are asked for the recovery chunks their recordings left (a live transcription that failed, an
// app that ended mid-recording), and those with chunks left to recover (`recoverableChunks`, the rule the
// session's page offers its recovery by) are offered in one notice of the window. The session's page does the rest ("Recover the missing transcript" or "Discard").
//
// Chunks stay until they are acknowledged, and a healthy recording's are acknowledged at its stop, so
// the ones left belong to recent recordings: the scan asks the sessions recorded in the last two weeks,
// newest first, at most 50, whatever the size of the library. An older session still offers its
// recovery on its own page.

import { useSyncExternalStore } from "react";
import { shownTitleSql } from "../data/sessions";
import { execute } from "../data/db";
import { captureController } from "./controller";
import { sessionTranscribed } from "../data/transcript-runs";
import { recoverableChunks, type RecoverableAudioDeps } from "./recovery";
import { recoveryDeps } from "./recovery-runner";

export const RECOVERY_SCAN_DAYS = 14;
export const RECOVERY_SCAN_LIMIT = 50;

const DAY_MS = 86_400_000;

/** A session whose recording left recovery chunks. */
export interface RecoveryFinding {
  sessionId: string;
  title: string;
  chunks: number;
}

export interface RecoveryScanDeps extends RecoverableAudioDeps {
  /** The live sessions recorded, created or changed since `sinceMs`, newest first, at most `limit`. */
  recentSessions: (sinceMs: number, limit: number) => Promise<{ id: string; title: string }[]>;
  /** The session a capture runs (or finishes) on in this window, if any. */
  runningSessionId: () => string | null;
  now: () => number;
}

// A session's last sign of a recording: its newest live transcript (written as a capture starts), or its
// own creation or change (a capture whose transcript row was never written still touched its session).
export const RECENT_SESSIONS_SQL =
  "SELECT id, title FROM (" +
  `SELECT s.id, ${shownTitleSql("s.title")} AS title, MAX(` +
  "IFNULL((SELECT MAX(t.started_at_ms) FROM transcripts t WHERE t.session_id = s.id AND t.source = 'live'), 0), " +
  "IFNULL(CAST(strftime('%s', s.created_at) AS INTEGER), 0) * 1000, " +
  "IFNULL(CAST(strftime('%s', s.updated_at) AS INTEGER), 0) * 1000) AS last_ms " +
  "FROM sessions s WHERE s.deleted_at IS NULL" +
  ") WHERE last_ms >= ? ORDER BY last_ms DESC LIMIT ?";

export const bridgeRecoveryScan = (): RecoveryScanDeps => ({
  recentSessions: (sinceMs, limit) => execute<{ id: string; title: string }>(RECENT_SESSIONS_SQL, [sinceMs, limit]),
  listChunks: recoveryDeps().listChunks,
  transcribed: (sessionId) => sessionTranscribed(sessionId),
  runningSessionId: () => {
    const view = captureController().state;
    return view.phase === "idle" ? null : view.sessionId;
  },
  now: () => Date.now(),
});

/**
 * The recent sessions with recovery chunks left, newest first. The session a capture runs on is left
 * out (its chunks are the recording's own); a listing that fails leaves out only its session.
 */
export async function scanForRecovery(deps: RecoveryScanDeps): Promise<RecoveryFinding[]> {
  const sessions = await deps.recentSessions(deps.now() - RECOVERY_SCAN_DAYS * DAY_MS, RECOVERY_SCAN_LIMIT);
  const found = await Promise.all(
    sessions.slice(0, RECOVERY_SCAN_LIMIT).map(async ({ id, title }): Promise<RecoveryFinding | null> => {
      if (deps.runningSessionId() === id) return null;
      try {
        const chunks = await recoverableChunks(id, deps);
        return chunks.length > 0 && deps.runningSessionId() !== id ? { sessionId: id, title, chunks: chunks.length } : null;
      } catch (reason) {
        console.warn(`could not list the recovery audio of ${id}`, String(reason));
        return null;
      }
    }),
  );
  return found.filter((finding): finding is RecoveryFinding => finding !== null);
}

/** The findings of this window's scan; dismissing them lasts until the window loads again. */
export class RecoveryFindings {
  private findings: readonly RecoveryFinding[] = [];
  private readonly subscribers = new Set<() => void>();
  private started = false;

  get current(): readonly RecoveryFinding[] {
    return this.findings;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.subscribers.add(listener);
    return () => this.subscribers.delete(listener);
  };

  /** Scans once per window, after `ready` (the capture controller's look at a running recording). */
  async scanOnce(ready: Promise<unknown>, deps: RecoveryScanDeps): Promise<void> {
    if (this.started) return;
    this.started = true;
    try {
      await ready.catch(() => undefined);
      this.set(await scanForRecovery(deps));
    } catch (reason) {
      console.warn("could not look for recovery audio", String(reason));
    }
  }

  dismiss(): void {
    this.set([]);
  }

  private set(findings: readonly RecoveryFinding[]): void {
    this.findings = findings;
    for (const listener of this.subscribers) listener();
  }
}

let shared: RecoveryFindings | null = null;

export function recoveryFindings(): RecoveryFindings {
  shared ??= new RecoveryFindings();
  return shared;
}

/** The main window's scan, once its database is ready; the recording it follows is known first. */
export function startRecoveryScan(): void {
  void recoveryFindings().scanOnce(captureController().attach(), bridgeRecoveryScan());
}

export function useRecoveryFindings(findings: RecoveryFindings = recoveryFindings()): readonly RecoveryFinding[] {
  return useSyncExternalStore(findings.subscribe, () => findings.current);
}
