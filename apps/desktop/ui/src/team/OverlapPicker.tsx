// After a recording stops: teammates' recordings that overlapped it, the likeliest chosen; "Link"
// puts the two in one meeting, "Skip" leaves them apart.

import { useState } from "react";
import { brevantoCommands, type OverlappingRecording } from "../bindings";
import { errorText } from "../pages/settings/controls";
import { defaultOverlap, dropOverlapOffer, useOverlapOffer } from "./after-recording";
import { teamErrorSentence } from "./errors";
import { failedStepText } from "../command-errors";

function overlapText(recording: OverlappingRecording): string {
  const minutes = Math.round(recording.overlap_s / 60);
  const together = minutes >= 1 ? `${minutes} min together` : `${recording.overlap_s} s together`;
  return recording.ended_at_s === null ? `${together}, still recording` : together;
}

function Picker({ sessionId, overlaps }: { sessionId: string; overlaps: OverlappingRecording[] }) {
  const [chosen, setChosen] = useState(defaultOverlap(overlaps));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [linked, setLinked] = useState<string | null>(null);
  const link = async () => {
    if (!chosen) return;
    setBusy(true);
    setError(null);
    try {
      const answer = await brevantoCommands.linkRecording(sessionId, chosen.user_id, chosen.session_id);
      if (answer.status === "error") setError(teamErrorSentence(answer.error));
      else setLinked(`Linked with ${chosen.user_name}'s recording: both are now one meeting for your team.`);
    } catch (reason) {
      setError(failedStepText("Could not link the recordings", reason, undefined, errorText));
    } finally {
      setBusy(false);
    }
  };
  if (linked !== null)
    return (
      <div className="notice-box overlap-picker" role="status">
        <p>{linked}</p>
        <div className="form-actions">
          <button type="button" className="button subtle" onClick={() => dropOverlapOffer(sessionId)}>
            Done
          </button>
        </div>
      </div>
    );
  return (
    <section className="notice-box overlap-picker" aria-label="Recordings of the same call">
      <p>Teammates recorded at the same time. Link the recording of this call so your team keeps both sides together:</p>
      <ul className="invite-list" role="radiogroup" aria-label="Teammates' recordings">
        {overlaps.map((recording) => (
          <li key={`${recording.user_id}/${recording.session_id}`} className="invite-row">
            <label>
              <input type="radio" name={`overlap-${sessionId}`} checked={chosen === recording} onChange={() => setChosen(recording)} />
              <span className="invite-name">{recording.user_name}</span>
              <span className="muted"> · {recording.device_name}</span>
            </label>
            <span className="invite-state">{overlapText(recording)}</span>
          </li>
        ))}
      </ul>
      <div className="form-actions">
        <button type="button" className="button primary" disabled={busy || chosen === null} onClick={() => void link()}>
          {busy ? "Linking…" : "Link"}
        </button>
        <button type="button" className="button subtle" disabled={busy} onClick={() => dropOverlapOffer(sessionId)}>
          Skip
        </button>
      </div>
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}

export function OverlapPicker({ sessionId }: { sessionId: string }) {
  const overlaps = useOverlapOffer(sessionId);
  return overlaps ? <Picker key={sessionId} sessionId={sessionId} overlaps={overlaps} /> : null;
}
