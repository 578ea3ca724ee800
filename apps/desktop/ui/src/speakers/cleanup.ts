// The voiceprint candidates' clean-up: the main window runs it once the database is ready, then at
// most once per six hours while the page lives. Failures are logged.

import { transcriptionCommands } from "../bindings";

export const CLEANUP_INTERVAL_MS = 21_600_000;

/**
 * Starts the cadence: one run now, then one per interval; a run still going when the next is due
 * makes that one skip. Gives the function that stops it.
 */
export function startVoiceprintCleanup(
  cleanup: () => Promise<number> = transcriptionCommands.cleanupExpiredVoiceprintCandidates,
): () => void {
  let running = false;
  const run = () => {
    if (running) return;
    running = true;
    cleanup()
      .catch((error: unknown) => console.warn("the voiceprint candidates' clean-up failed", String(error)))
      .finally(() => {
        running = false;
      });
  };
  run();
  const timer = setInterval(run, CLEANUP_INTERVAL_MS);
  return () => clearInterval(timer);
}

let started = false;

/** The main window's one cadence per page: a shell mounted again does not start another. */
export function startWindowVoiceprintCleanup(): void {
  if (started) return;
  started = true;
  startVoiceprintCleanup();
}
