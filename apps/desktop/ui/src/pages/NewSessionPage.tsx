import { useEffect, useRef, useState } from "react";
import { createSession } from "../data/sessions";
import { navigate, sessionPath } from "../routes";
import { captureController } from "../capture/controller";
import { userErrorText } from "../command-errors";
import { focusTitleOnOpen } from "./session/title-focus";

/** "/app/new": makes a new session (for `calendarEventId`'s event, when given) and moves to its page, starting a recording with `record` (the history keeps no "/app/new" entry). */
export function NewSessionPage({ record = false, calendarEventId }: { record?: boolean; calendarEventId?: string }) {
  const started = useRef(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    createSession(calendarEventId).then(
      (id) => {
        focusTitleOnOpen(id);
        navigate(sessionPath(id), { replace: true });
        if (record) void captureController().start(id);
      },
      (reason: unknown) => setError(`Could not create a session: ${userErrorText(reason)}.`),
    );
  }, []);
  return (
    <main className="page">
      <h1>New session</h1>
      {error ? (
        <p className="error-text" role="alert">
          {error} Go back to the sessions and try again.
        </p>
      ) : (
        <p className="muted" role="status">
          Creating a session…
        </p>
      )}
    </main>
  );
}
