// What a locked window shows in place of every view: no session data, only the way back in.

import type { ReactNode } from "react";

import { appLock, useAppLock } from "./shared";

export function LockScreen() {
  const lock = useAppLock();
  return (
    <main className="page lock-screen" aria-labelledby="lock-heading">
      <div className="lock-card">
        <svg className="lock-icon" viewBox="0 0 24 24" aria-hidden="true">
          <rect x="5" y="10.5" width="14" height="10" rx="2" />
          <path d="M8 10.5V7.5a4 4 0 0 1 8 0v3" />
        </svg>
        <h1 id="lock-heading">Brevanto is locked</h1>
        <p className="muted">Confirm it is you to open your sessions and notes.</p>
        <button type="button" className="button primary" onClick={() => void appLock().unlock()} disabled={lock.asking}>
          {lock.asking ? "Waiting for confirmation…" : "Unlock"}
        </button>
        {lock.problem && (
          <p className="error-text" role="alert">
            {lock.problem} Brevanto stays locked.
          </p>
        )}
      </div>
    </main>
  );
}

/** The window's pages, or the lock screen while the app is locked. */
export function LockGate({ children }: { children: ReactNode }) {
  const lock = useAppLock();
  return lock.locked ? <LockScreen /> : <>{children}</>;
}
