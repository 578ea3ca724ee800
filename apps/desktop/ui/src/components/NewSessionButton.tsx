import { useState } from "react";
import { createSession } from "../data/sessions";
import { navigate, sessionPath } from "../routes";
import { failedStepText } from "../command-errors";
import { focusTitleOnOpen } from "../pages/session/title-focus";

/** Creates a session and opens its page; says so when that fails. */
export function NewSessionButton({ className = "" }: { className?: string }) {
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const create = () => {
    setCreating(true);
    setError(null);
    createSession().then(
      (id) => {
        setCreating(false);
        focusTitleOnOpen(id);
        navigate(sessionPath(id));
      },
      (reason: unknown) => {
        setCreating(false);
        setError(failedStepText("Could not create a session", reason));
      },
    );
  };
  return (
    <>
      <button type="button" className={`button primary ${className}`} onClick={create} disabled={creating}>
        <svg aria-hidden="true" width="14" height="14" viewBox="0 0 14 14">
          <path d="M7 1v12M1 7h12" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
        </svg>
        New session
      </button>
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
    </>
  );
}
