import { useRef, useState } from "react";
import { recordingAfterDeletionText } from "../../audio/retention";
import { member, useSettings } from "../../data/settings";
import { deleteSession } from "../../data/session-deletion";
import { sessionTitle } from "../../data/sessions";
import { navigate } from "../../routes";
import { failedStepText } from "../../command-errors";

/** "Delete…" with a confirmation that says what goes; the session list follows a deletion. */
export function DeleteSession({ sessionId, title, standalone }: { sessionId: string; title: string; standalone: boolean }) {
  const dialog = useRef<HTMLDialogElement>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [settings] = useSettings();
  const retention = settings.status === "ready" ? member<string>(settings.document, "general", "audio_retention") : undefined;
  const confirm = () => {
    setBusy(true);
    deleteSession(sessionId).then(
      () => {
        dialog.current?.close();
        if (!standalone) navigate("/app", { replace: true });
      },
      (reason: unknown) => {
        setBusy(false);
        setError(failedStepText("The session was not deleted", reason));
      },
    );
  };
  return (
    <>
      <button
        type="button"
        className="button subtle danger"
        onClick={() => {
          setError(null);
          dialog.current?.showModal();
        }}
      >
        Delete…
      </button>
      <dialog ref={dialog} className="confirm-dialog" aria-labelledby={`delete-${sessionId}`}>
        <h2 id={`delete-${sessionId}`}>Delete “{sessionTitle(title)}”?</h2>
        <p>Its notes, transcripts, participants, tags and action items are deleted with it. {recordingAfterDeletionText(retention)}</p>
        {error && (
          <p className="error-text" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="button" autoFocus onClick={() => dialog.current?.close()}>
            Cancel
          </button>
          <button type="button" className="button primary danger" disabled={busy} onClick={confirm}>
            Delete session
          </button>
        </div>
      </dialog>
    </>
  );
}
