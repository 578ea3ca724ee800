// The account's recovery key on this computer, when it has none yet: a new key (shown once, copied at
// most once, then stored by "I have saved it"), a typed key, or the key sealed to this computer by
// another one of the account's computers. The key text lives only in this component's state until it
// is stored; it is never logged, saved elsewhere or sent anywhere but to the db commands.

import { useEffect, useRef, useState } from "react";
import { bridgeSyncCommands } from "../../sync/commands";
import { enrollThisDevice } from "../../sync/enrollment";
import type { RelayCall } from "../../sync/relay";
import { errorSentence } from "../../sync/setup";

const KEY_INVALID = "the recovery key is invalid";
const COPIED = "Copied.";

function keySentence(error: unknown, key: string): string {
  if (error === KEY_INVALID) return "This is not a recovery key. A recovery key begins with corvane-e2ee-v1: followed by 43 letters, digits, - or _.";
  const text = errorSentence(error);
  return key === "" ? text : text.split(key.trim()).join("[recovery key]");
}

type Way = { kind: "choose" } | { kind: "created"; key: string } | { kind: "enter" } | { kind: "waiting"; fingerprint: string | null };

export function RecoveryKeySetup({ account, server, onStored }: { account: string; server: RelayCall; onStored: () => void }) {
  const [way, setWay] = useState<Way>({ kind: "choose" });
  const [typed, setTyped] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // Each way starts without the sentence of the last one's failure.
  const choose = (next: Way) => {
    setError(null);
    setWay(next);
  };
  const waiting = useRef<AbortController | null>(null);
  // Leaving the section stops a wait for another computer.
  useEffect(() => () => waiting.current?.abort(), []);

  const attempt = async (work: () => Promise<void>, key = "") => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError(keySentence(failure, key));
    } finally {
      setBusy(false);
    }
  };

  const create = () =>
    attempt(async () => {
      const key = await bridgeSyncCommands.createIdentity(account);
      setCopied(null);
      setWay({ kind: "created", key });
    });

  const store = (key: string) =>
    attempt(async () => {
      await bridgeSyncCommands.importIdentity(account, key);
      setTyped("");
      setWay({ kind: "choose" });
      onStored();
    }, key);

  const enter = (key: string) =>
    attempt(async () => {
      await bridgeSyncCommands.inspectRecoveryKey(key);
      await bridgeSyncCommands.importIdentity(account, key);
      setTyped("");
      setWay({ kind: "choose" });
      onStored();
    }, key);

  const useAnotherComputer = async () => {
    const stop = new AbortController();
    waiting.current = stop;
    setError(null);
    setWay({ kind: "waiting", fingerprint: null });
    try {
      await enrollThisDevice(server, bridgeSyncCommands, account, (_request, fingerprint) => setWay({ kind: "waiting", fingerprint }), stop.signal);
      if (stop.signal.aborted) return;
      setWay({ kind: "choose" });
      onStored();
    } catch (failure) {
      setWay({ kind: "choose" });
      if (!stop.signal.aborted) setError(errorSentence(failure));
    } finally {
      if (waiting.current === stop) waiting.current = null;
    }
  };

  // One copy at most, so that clipboard managers keep no more of it than that.
  const copy = (key: string) =>
    navigator.clipboard.writeText(key).then(
      () => setCopied(COPIED),
      () => setCopied("Could not copy. Select the key and copy it yourself."),
    );

  return (
    <div className="field" aria-labelledby="recovery-key-heading" role="group">
      <h3 id="recovery-key-heading" className="subheading">Recovery key</h3>
      {way.kind === "choose" && (
        <>
          <p className="hint">Your notes are encrypted on this computer with your account's recovery key before they leave it. This computer does not have it yet.</p>
          <div className="section-actions">
            <button type="button" className="button primary" disabled={busy} onClick={() => void create()}>
              Create a recovery key
            </button>
            <button type="button" className="button" disabled={busy} onClick={() => choose({ kind: "enter" })}>
              Enter my recovery key
            </button>
            <button type="button" className="button" disabled={busy} onClick={() => void useAnotherComputer()}>
              Use another computer
            </button>
          </div>
        </>
      )}
      {way.kind === "created" && (
        <div className="recovery-key-once">
          <p>This is your recovery key. Keep it somewhere safe, such as a password manager: it is shown only now, and you need it for a computer that cannot get it from this one.</p>
          <output className="recovery-key-text" aria-label="Your recovery key">
            {way.key}
          </output>
          <div className="section-actions">
            <button type="button" className="button" disabled={copied === COPIED} onClick={() => void copy(way.key)}>
              Copy
            </button>
            <button type="button" className="button primary" disabled={busy} onClick={() => void store(way.key)}>
              I have saved it
            </button>
            <button type="button" className="button subtle" disabled={busy} onClick={() => choose({ kind: "choose" })}>
              Cancel
            </button>
          </div>
          {copied && <p className="notice muted" role="status">{copied}</p>}
        </div>
      )}
      {way.kind === "enter" && (
        <form
          onSubmit={(event) => {
            event.preventDefault();
            if (typed.trim() !== "") void enter(typed);
          }}
        >
          <label htmlFor="recovery-key-input">Your recovery key</label>
          <div className="inline-form">
            <input id="recovery-key-input" type="password" autoComplete="off" spellCheck={false} value={typed} onChange={(event) => setTyped(event.target.value)} placeholder="corvane-e2ee-v1:…" />
            <button type="submit" className="button primary" disabled={busy || typed.trim() === ""}>
              Use this key
            </button>
            <button type="button" className="button subtle" onClick={() => (setTyped(""), choose({ kind: "choose" }))}>
              Cancel
            </button>
          </div>
        </form>
      )}
      {way.kind === "waiting" && (
        <div className="notice-box" role="status">
          {way.fingerprint === null ? (
            <p>Asking the server…</p>
          ) : (
            <p>
              Waiting for approval. On a computer that already has your recovery key, open Settings &gt; Sync and approve the request from the computer{" "}
              <strong className="fingerprint">{way.fingerprint}</strong>.
            </p>
          )}
          <button type="button" className="button subtle" onClick={() => waiting.current?.abort()}>
            Stop waiting
          </button>
        </div>
      )}
      {error && (
        <p className="notice error-text" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
