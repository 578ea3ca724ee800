// Settings > Account: who is signed in (name, e-mail, initials; the avatar's address is not loaded, as
// remote images are outside the page's policy), "Sign in" and "Sign out".

import { useSyncExternalStore } from "react";
import { signOut, useAccount } from "./account";
import { onSignInChange, signInFailure, signInPending, startSignIn } from "./sign-in-flow";

/** Up to two initials of the name, else of the e-mail's local part. */
export function initialsOf(name: string | null, email: string | null): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length > 0) return words.slice(0, 2).map((word) => Array.from(word)[0]!.toUpperCase()).join("");
  const local = (email ?? "").split("@")[0] ?? "";
  return Array.from(local).slice(0, 1).join("").toUpperCase() || "?";
}

function useSignInFlow(): { pending: boolean; failure: string | null } {
  const pending = useSyncExternalStore(onSignInChange, signInPending);
  const failure = useSyncExternalStore(onSignInChange, signInFailure);
  return { pending, failure };
}

export function AccountTab() {
  const account = useAccount();
  const { pending, failure } = useSignInFlow();
  return (
    <section aria-labelledby="account-heading" className="settings-section">
      <h2 id="account-heading" className="visually-hidden">Account</h2>
      {account.status === "loading" && <p className="muted">Reading the account…</p>}
      {account.status === "signed-in" && (
        <div className="account-card">
          <span className="account-initials" aria-hidden="true">
            {initialsOf(account.account.fullName, account.account.email)}
          </span>
          <div>
            <p className="account-name">{account.account.fullName ?? account.account.email ?? "Signed in"}</p>
            {account.account.email !== null && <p className="muted">{account.account.email}</p>}
          </div>
          <button type="button" className="button" onClick={() => void signOut()}>
            Sign out
          </button>
        </div>
      )}
      {account.status === "signed-out" && (
        <>
          {account.notice !== null && (
            <p className="notice error-text" role="alert">
              {account.notice}
            </p>
          )}
          <p>Sign in to connect calendars and task trackers.</p>
          <button type="button" className="button primary" disabled={pending} onClick={() => void startSignIn()}>
            Sign in
          </button>
        </>
      )}
      {failure !== null && (
        <p className="notice error-text" role="alert">
          {failure}
        </p>
      )}
    </section>
  );
}
