import { useCallback, useEffect, useState } from "react";
import { transcriptionEvents } from "../bindings";
import { bridgeCleanup, cleanupNotices, cleanupSessionIds, type CleanupNotice } from "../capture/audio-cleanup";
import { execute } from "../data/db";
import { shownTitleSql } from "../data/sessions";
import { failedStepText } from "../command-errors";

/** The audio clean-up failures, read at start and after each audio status event; each one dismissible. */
export function AudioCleanupNotices() {
  const [notices, setNotices] = useState<CleanupNotice[]>([]);
  const [error, setError] = useState<string | null>(null);
  const refresh = useCallback(async () => {
    try {
      const status = await bridgeCleanup.status();
      const ids = cleanupSessionIds(status);
      const rows =
        ids.length === 0
          ? []
          : await execute<{ id: string; title: string }>(`SELECT id, ${shownTitleSql()} AS title FROM sessions WHERE id IN (${ids.map(() => "?").join(", ")})`, ids);
      setNotices(cleanupNotices(status, new Map(rows.map((row) => [row.id, row.title]))));
    } catch (reason) {
      console.warn("could not read the audio clean-up status", String(reason));
    }
  }, []);
  useEffect(() => {
    void refresh();
    return transcriptionEvents.captureStatusEvent((event) => {
      if (event.payload.type.startsWith("audio_")) void refresh();
    });
  }, [refresh]);
  if (notices.length === 0 && !error) return null;
  const dismiss = (notice: CleanupNotice) =>
    bridgeCleanup.acknowledge(notice.sessionId, notice.message).then(
      () => {
        setError(null);
        setNotices((current) => current.filter((n) => n !== notice));
      },
      (reason: unknown) => setError(failedStepText("The notice could not be dismissed", reason)),
    );
  return (
    <div className="app-notices" role="region" aria-label="Recording audio">
      {notices.map((notice) => (
        <div key={notice.sessionId} className="notice-box app-notice" role="alert">
          <p>{notice.text}</p>
          <button type="button" className="button subtle" onClick={() => void dismiss(notice)}>
            Dismiss
          </button>
        </div>
      ))}
      {error && <p className="error-text">{error}</p>}
    </div>
  );
}
