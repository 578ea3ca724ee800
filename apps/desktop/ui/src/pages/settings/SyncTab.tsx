// Settings > Sync: where sync goes (the signed-in account, or the user's own relay with its address and
// the account token it printed), the account's recovery key on this computer, the requests of new
// computers waiting for it, the shared workspaces' keys, and what the set-up and the database say of
// encrypted sync.

import { useEffect, useState, useSyncExternalStore } from "react";
import { member, saveSection, type SettingsDocument } from "../../data/settings";
import { keyError, WAITING_FOR_KEYRING } from "../../data/secrets";
import { bridgeSyncCommands } from "../../sync/commands";
import { approveEnrollment, ENROLLMENT_POLL_MS, keyFingerprint, pendingEnrollments } from "../../sync/enrollment";
import { ADDRESS_INVALID, relayBase, type RelayCall } from "../../sync/relay";
import type { PendingEnrollment } from "../../sync/records";
import type { ReplicaConfigurationProgress } from "../../bindings";
import { errorSentence, LIBRARY_MISMATCH, UNSUPPORTED_MODE, type SyncSetupState, type SyncSource } from "../../sync/setup";
import { passLine, readSyncStatus, SETUP_ERROR, STATUS_POLL_MS, STATUS_UNREADABLE, statusLines, type SyncStatus } from "../../sync/status";
import {
  onWorkspaceKeyProgress,
  readSyncServer,
  relaySetup,
  saveRelay,
  saveSyncSource,
  syncSetup,
  workspaceKeyProgress,
} from "../../sync/window-setup";
import { AUTH_LOST, NOT_SIGNED_IN } from "../../sync/cloud";
import type { KeyProgress } from "../../sync/workspace-keys";
import { useAccount } from "../../account/account";
import { onSignInChange, signInFailure, signInPending, startSignIn } from "../../account/sign-in-flow";
import { formatWhen, useDatePrefs } from "../../data/dates";
import { NoticeLine, Toggle, useNotice, type Notice } from "./controls";
import { RecoveryKeySetup } from "./RecoveryKey";
import { SyncConflictsLink } from "../../sync/ConflictLinks";
import { useEvery } from "../../use-every";
import { ProgressBar } from "../../components/ProgressBar";

function useSyncSetupState(): SyncSetupState {
  const setup = syncSetup();
  const [state, setState] = useState(setup.state);
  useEffect(() => {
    const stop = setup.subscribe(setState);
    setState(setup.state);
    if (setup.state.kind === "idle") void setup.check();
    return stop;
  }, [setup]);
  return state;
}

/** What Settings > Sync shows while the back end asks the user (its dialog, or the terminal in the browser). */
export const WAITING_FOR_CONFIRMATION = "Waiting for your confirmation…";

function RelayFields({ document }: { document: SettingsDocument }) {
  const [address, setAddress] = useState(member<string>(document, "sync", "relay_url"));
  const [token, setToken] = useState("");
  // The address the stored token was entered for; the token goes to that address only.
  const [tokenFor, setTokenFor] = useState<string | null>(null);
  const [notice, setNotice] = useState<Notice>(null);
  useEffect(() => {
    relaySetup().then(
      (setup) => setTokenFor(setup.tokenStored ? setup.address : null),
      (error: unknown) => setNotice({ kind: "error", text: keyError("Could not read the stored token", error, "") }),
    );
  }, []);
  const tokenStored = tokenFor !== null && tokenFor === relayBase(address);
  const save = async () => {
    const base = relayBase(address);
    if (base === null) return setNotice({ kind: "error", text: ADDRESS_INVALID });
    const typed = token.trim();
    if (typed === "" && tokenFor !== base) return setNotice({ kind: "error", text: "Enter the account token the relay printed when you added the account." });
    // The first relay, another address or another token waits for the user's answer outside the page
    // (and a new token then for the keyring, whose prompt may wait too); the old set-up stays meanwhile.
    if (typed !== "") setNotice({ kind: "ok", text: `${WAITING_FOR_KEYRING} ${WAITING_FOR_CONFIRMATION}` });
    else setNotice(tokenFor !== base ? { kind: "ok", text: WAITING_FOR_CONFIRMATION } : null);
    try {
      await saveRelay(base, typed);
    } catch (error) {
      return setNotice({ kind: "error", text: keyError("Could not save the relay", error, typed) });
    }
    setToken("");
    setTokenFor(base);
    setAddress(base);
    setNotice({ kind: "ok", text: "Saved." });
    void syncSetup().check();
  };
  return (
    <form
      className="field"
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
    >
      <label htmlFor="sync-relay-address">Relay address</label>
      <input id="sync-relay-address" type="url" spellCheck={false} value={address} placeholder="http://127.0.0.1:8787" onChange={(event) => setAddress(event.target.value)} />
      <label htmlFor="sync-relay-token">Account token</label>
      <input
        id="sync-relay-token"
        type="password"
        autoComplete="off"
        spellCheck={false}
        value={token}
        placeholder={tokenStored ? "Saved. Type a new token to replace it." : "The token the relay printed"}
        onChange={(event) => setToken(event.target.value)}
      />
      <p className="hint">Run your relay with brevanto-sync-relay; "account add" prints the token. The token is kept in your system's keyring.</p>
      <div className="section-actions">
        <button type="submit" className="button primary">
          Save and connect
        </button>
      </div>
      {notice && <NoticeLine notice={notice} />}
    </form>
  );
}

function Approvals({ account, server }: { account: string; server: RelayCall }) {
  const [pending, setPending] = useState<PendingEnrollment[]>([]);
  // The list's failure is cleared by the next read; an approval's stays until the next approval.
  const [listError, setListError] = useState<string | null>(null);
  const [approveError, setApproveError] = useState<string | null>(null);
  const [approved, setApproved] = useState<string | null>(null);
  useEvery(
    ENROLLMENT_POLL_MS,
    () =>
      pendingEnrollments(server).then(
        (list) => {
          setPending(list);
          setListError(null);
        },
        (failure: unknown) => setListError(errorSentence(failure)),
      ),
    true,
  );
  const [confirming, setConfirming] = useState<string | null>(null);
  const approve = (request: PendingEnrollment) => {
    setApproveError(null);
    setApproved(null);
    setConfirming(request.requestId);
    return approveEnrollment(bridgeSyncCommands, account, request)
      .then(
        () => {
          setApproved(`Approved ${keyFingerprint(request.publicKey)}. That computer receives the recovery key now.`);
          setPending((list) => list.filter((item) => item.requestId !== request.requestId));
        },
        (failure: unknown) => setApproveError(errorSentence(failure)),
      )
      .finally(() => setConfirming(null));
  };
  const error = approveError ?? listError;
  if (pending.length === 0 && error === null && approved === null) return null;
  return (
    <section className="field" aria-labelledby="sync-approvals-heading">
      <h3 id="sync-approvals-heading" className="subheading">Computers asking for the recovery key</h3>
      {pending.length > 0 && <p className="hint">Approve only a request whose code is the one the new computer shows.</p>}
      {pending.length > 0 && (
        <ul className="priority-list" aria-label="Requests">
          {pending.map((request) => (
            <li key={request.requestId} className="priority-item">
              <span className="priority-name">
                Computer <strong className="fingerprint">{keyFingerprint(request.publicKey)}</strong>
                <span className="muted"> · asked {formatWhen(request.createdAt)}</span>
              </span>
              <span className="priority-actions">
                <button type="button" className="button" disabled={confirming !== null} onClick={() => void approve(request)}>
                  Approve
                </button>
              </span>
            </li>
          ))}
        </ul>
      )}
      {confirming && <p className="notice muted" role="status">Confirm in the dialog Brevanto opened: approve there only if it shows the same code.</p>}
      {approved && <p className="notice muted" role="status">{approved}</p>}
      {error && <p className="notice error-text" role="alert">{error}</p>}
    </section>
  );
}

/**
 * The loop's status lines of the section's list, read again every 5 s while shown (also while sync is
 * off: a recovery waiting for the next set-up shows), and "Sync now" while sync is on.
 */
function SyncStatusEntries({ canSync, setUpFailed }: { canSync: boolean; setUpFailed: boolean }) {
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [noticeFor, run] = useNotice();
  const prefs = useDatePrefs();
  const when = (ms: number) => formatWhen(new Date(ms).toISOString(), prefs);
  const read = () =>
    bridgeSyncCommands.status().then(
      (answer) => {
        setStatus(readSyncStatus(answer));
        setReadError(null);
      },
      (failure: unknown) => setReadError(failure instanceof Error && failure.message === STATUS_UNREADABLE ? STATUS_UNREADABLE : errorSentence(failure)),
    );
  useEvery(STATUS_POLL_MS, read, true);
  const syncNow = () => {
    setAsking(true);
    const asked = bridgeSyncCommands.syncNow().then(() => {
      // The pass runs in the background: its outcome shows at the next reads.
      void read();
      setTimeout(() => void read(), 1000);
    });
    void run("sync_now", asked.catch((failure: unknown) => Promise.reject(new Error(errorSentence(failure)))), "Sync started.", "Could not start sync").finally(() => setAsking(false));
  };
  // A failed set-up is told above the list already.
  const lines = status ? statusLines(status, when, errorSentence).filter((line) => !(setUpFailed && line.term === SETUP_ERROR)) : [];
  const passes = status?.passes.slice(0, 5) ?? [];
  return (
    <>
      {lines.map((line) => (
        <div key={line.term} className={line.tone ? `sync-status-line ${line.tone}` : "sync-status-line"}>
          <dt>{line.term}</dt>
          <dd>{line.tone === "error" ? <span role="alert">{line.value}</span> : line.value}</dd>
        </div>
      ))}
      {readError && (
        <div className="sync-status-line error">
          <dt>Status</dt>
          <dd>
            <span role="alert">{readError}</span>
          </dd>
        </div>
      )}
      {passes.length > 0 && (
        <div className="sync-status-line">
          <dt>Recent syncs</dt>
          <dd>
            <ul className="sync-passes" aria-label="Recent syncs">
              {passes.map((pass) => (
                <li key={`${pass.atMs}-${pass.trigger}-${pass.status}`}>{passLine(pass, when)}</li>
              ))}
            </ul>
          </dd>
        </div>
      )}
      {canSync && (
        <div className="sync-status-line">
          <dt className="visually-hidden">Actions</dt>
          <dd>
            <button type="button" className="button" disabled={asking} onClick={syncNow}>
              Sync now
            </button>
            {noticeFor("sync_now") && <NoticeLine notice={noticeFor("sync_now")} />}
          </dd>
        </div>
      )}
    </>
  );
}

/** The phase of turning on sync in words, and how much of it is done (null: under way, amount unknown). */
function progressWords(progress: ReplicaConfigurationProgress | null): { text: string; fraction: number | null } {
  const count = (n: number) => n.toLocaleString("en-US");
  const share = (done: number, of: number) => (of > 0 ? done / of : null);
  if (progress === null) return { text: "Turning on sync…", fraction: null };
  switch (progress.phase) {
    case "claiming":
      return { text: "Turning on sync: preparing this library…", fraction: null };
    case "sealing":
      return {
        text: `Turning on sync: encrypting your library, ${count(progress.rowsSealed)} of ${count(progress.rowsClaimed)} items (${count(progress.recordsSealed)} fields)…`,
        fraction: share(progress.rowsSealed, progress.rowsClaimed),
      };
    case "publishing":
      return {
        text: `Turning on sync: sending encrypted fields to your relay, ${count(progress.witnessRecordsPublished)} of ${count(progress.witnessRecordsToPublish)}…`,
        fraction: share(progress.witnessRecordsPublished, progress.witnessRecordsToPublish),
      };
    case "hydrating":
      return { text: `Turning on sync: checking this library against your relay, ${count(progress.hydrationPages)} pages done…`, fraction: null };
  }
}

function ConfigurationProgress({ progress }: { progress: ReplicaConfigurationProgress | null }) {
  const { text, fraction } = progressWords(progress);
  return (
    <div className="field sync-progress" role="status">
      <p className="muted">{text}</p>
      <ProgressBar value={fraction} label="Turning on sync" />
    </div>
  );
}

function StateLine({ state, enabled, turnOn }: { state: SyncSetupState; enabled: boolean; turnOn: () => void }) {
  const setup = syncSetup();
  switch (state.kind) {
    case "idle":
    case "checking":
      return <p className="muted" role="status">Checking the sync server…</p>;
    case "no_relay":
      return <p className="muted" role="status">Enter your relay's address and account token to sync this library with your other computers.</p>;
    case "signed_out":
      return <SignInPrompt text={NOT_SIGNED_IN} action="Sign in" alert={false} />;
    case "auth_lost":
      return <SignInPrompt text={AUTH_LOST} action="Sign in again" alert />;
    case "unsupported_mode":
      return <p className="notice error-text" role="alert">{UNSUPPORTED_MODE}</p>;
    case "failed":
      return (
        <div role="alert" className="field">
          <p className="notice error-text">{state.message}</p>
          <div className="section-actions">
            <button type="button" className="button" onClick={() => void setup.check()}>
              Try again
            </button>
          </div>
        </div>
      );
    case "needs_key":
      return null;
    case "off":
      return (
        <div className="field">
          <p className="muted" role="status">Sync is off for this library.</p>
          {!enabled && (
            <div className="section-actions">
              <button type="button" className="button primary" onClick={turnOn}>
                Turn on sync
              </button>
            </div>
          )}
        </div>
      );
    case "mismatch":
      return (
        <div role="alert" className="notice-box">
          <p>{LIBRARY_MISMATCH}</p>
          <div className="section-actions">
            <button type="button" className="button primary" onClick={() => void setup.connectLibrary()}>
              Connect this library
            </button>
            <button type="button" className="button subtle" onClick={() => setup.notNow()}>
              Not now
            </button>
          </div>
        </div>
      );
    case "declined":
      return (
        <p className="muted" role="status">
          Sync stays off for this library.{" "}
          <button type="button" className="button subtle" onClick={() => void setup.check()}>
            Set up again
          </button>
        </p>
      );
    case "configuring":
      return <ConfigurationProgress progress={state.progress} />;
    case "waiting":
      return <p className="muted" role="status">Brevanto is recording or writing notes. Sync starts when that has finished (tried every 30 seconds).</p>;
    case "configured":
      return <p role="status">Sync is on for this library.</p>;
  }
}

function SignInPrompt({ text, action, alert }: { text: string; action: string; alert: boolean }) {
  const pending = useSyncExternalStore(onSignInChange, signInPending);
  const failure = useSyncExternalStore(onSignInChange, signInFailure);
  return (
    <div className={alert ? "notice-box" : "field"} role={alert ? "alert" : "status"}>
      <p className={alert ? undefined : "muted"}>{text}</p>
      <div className="section-actions">
        <button type="button" className="button primary" disabled={pending} onClick={() => void startSignIn()}>
          {action}
        </button>
      </div>
      {pending && <p className="muted">Finish signing in in your browser.</p>}
      {failure !== null && <p className="notice error-text">{failure}</p>}
    </div>
  );
}

function SourceChoice({ source, onChange }: { source: SyncSource; onChange: (source: SyncSource) => void }) {
  const account = useAccount();
  const choices: { value: SyncSource; label: string; hint: string }[] = [
    {
      value: "account",
      label: "My account",
      hint: account.status === "signed-in" ? `Through the account you are signed in with${account.account.email ? ` (${account.account.email})` : ""}.` : "Through your Brevanto account, once you sign in.",
    },
    { value: "relay", label: "My own relay", hint: "Through a relay you run yourself with brevanto-sync-relay." },
  ];
  return (
    <fieldset className="field sync-source">
      <legend>Sync through</legend>
      {choices.map((choice) => (
        <label key={choice.value} className="radio-line">
          <input type="radio" name="sync-source" value={choice.value} checked={source === choice.value} onChange={() => onChange(choice.value)} />
          <span>
            {choice.label}
            <span className="hint"> {choice.hint}</span>
          </span>
        </label>
      ))}
    </fieldset>
  );
}

function useKeyProgress(): KeyProgress {
  return useSyncExternalStore(onWorkspaceKeyProgress, workspaceKeyProgress);
}

/** Members whose key the account's server now gives differently from the one first given a key here. */
function ChangedMembers({ changed }: { changed: string[] }) {
  if (changed.length === 0) return null;
  return (
    <p className="notice error-text" role="alert">
      The account's server gives another key than before for {changed.length === 1 ? "this member" : "these members"}, so{" "}
      {changed.length === 1 ? "it was" : "they were"} not given the workspace's key: {changed.join(", ")}. Check with them that they set up a new recovery key.
    </p>
  );
}

/** Members new to this computer that the user did not confirm in the back end's dialog (or could not be asked). */
function UnconfirmedMembers({ unconfirmed }: { unconfirmed: string[] }) {
  if (unconfirmed.length === 0) return null;
  return (
    <p className="notice error-text" role="alert">
      {unconfirmed.length === 1 ? "This member is" : "These members are"} new to this computer and{" "}
      {unconfirmed.length === 1 ? "was" : "were"} not given the workspace's key: {unconfirmed.join(", ")}. Brevanto gives a new member a key only once you
      confirm it in its own window; in the browser it cannot ask you.
    </p>
  );
}

function KeyProgressLine({ progress }: { progress: KeyProgress }) {
  const workspaces = (n: number) => (n === 1 ? "1 shared workspace" : `${n} shared workspaces`);
  switch (progress.kind) {
    case "idle":
      return null;
    case "running":
      return (
        <div className="field sync-progress" role="status">
          <p className="muted">
            Giving members the keys of your shared workspaces: {progress.done} of {workspaces(progress.of)} done…
          </p>
          <ProgressBar value={progress.of > 0 ? progress.done / progress.of : null} label="Sharing workspace keys" />
        </div>
      );
    case "done":
      return (
        <>
          <p className="muted" role="status">
            {progress.updated === 0 ? `Every member of your ${workspaces(progress.of)} has its key.` : `Keys given to new members in ${progress.updated} of your ${workspaces(progress.of)}.`}
          </p>
          <ChangedMembers changed={progress.changed} />
          <UnconfirmedMembers unconfirmed={progress.unconfirmed} />
        </>
      );
    case "failed":
      return (
        <>
          <p className="notice error-text" role="alert">
            The keys of your shared workspaces could not all be given ({progress.done} of {progress.of} done): {progress.message}
          </p>
          <ChangedMembers changed={progress.changed} />
          <UnconfirmedMembers unconfirmed={progress.unconfirmed} />
        </>
      );
  }
}

export function SyncTab({ document }: { document: SettingsDocument }) {
  const state = useSyncSetupState();
  const keys = useKeyProgress();
  const [server, setServer] = useState<RelayCall | null>(null);
  const [noticeFor, run] = useNotice();
  const source: SyncSource = member<string>(document, "sync", "source") === "account" ? "account" : "relay";
  const serverKnown = state.kind !== "idle" && state.kind !== "no_relay" && state.kind !== "signed_out" && state.kind !== "auth_lost";
  useEffect(() => {
    // The server the set-up uses, for the enrollment requests made from this section.
    if (!serverKnown) return setServer(null);
    void readSyncServer().then(
      (found) => setServer(() => (found.kind === "missing" ? null : found.call)),
      () => setServer(null),
    );
  }, [serverKnown, state.kind, source]);
  const record = "record" in state ? state.record : null;
  // The key's id is known once this computer holds the recovery key.
  const keyId = "keyId" in state ? state.keyId : null;
  const keyHere = keyId !== null;
  const enabled = member<boolean>(document, "general", "cloud_sync_enabled");
  // Switched off, a running or starting loop stops at once.
  const setEnabled = (value: boolean) =>
    run(
      "cloud_sync_enabled",
      saveSection("general", { cloud_sync_enabled: value }).then(() => (value ? void syncSetup().check() : syncSetup().switchOff())),
      "Saved.",
      value ? "Could not save the setting" : "Could not switch sync off",
    );
  // A move of sync waits for the user's answer outside the page; the source in use stays meanwhile.
  const [moveWaiting, setMoveWaiting] = useState(false);
  const setSource = (value: SyncSource) => {
    setMoveWaiting(true);
    return run(
      "sync_source",
      saveSyncSource(value)
        .then(() => void syncSetup().check())
        .finally(() => setMoveWaiting(false)),
      "Saved.",
      "Could not save the setting",
    );
  };
  return (
    <section aria-labelledby="sync-heading" className="settings-section">
      <h2 id="sync-heading" className="visually-hidden">Sync</h2>
      <SourceChoice source={source} onChange={(value) => void setSource(value)} />
      {moveWaiting && (
        <p className="notice muted" role="status">
          {WAITING_FOR_CONFIRMATION}
        </p>
      )}
      {noticeFor("sync_source") && !moveWaiting && <NoticeLine notice={noticeFor("sync_source")} />}
      {source === "relay" && <RelayFields document={document} />}
      <StateLine state={state} enabled={enabled} turnOn={() => setEnabled(true)} />
      {state.kind === "needs_key" && server && <RecoveryKeySetup account={state.record.workspaceId} server={server} onStored={() => void syncSetup().check()} />}
      {serverKnown && state.kind !== "unsupported_mode" && (
        <Toggle
          label="Sync this library"
          hint="Your notes are encrypted on this computer before they leave it."
          checked={enabled}
          notice={noticeFor("cloud_sync_enabled")}
          onChange={setEnabled}
        />
      )}
      {source === "account" && <KeyProgressLine progress={keys} />}
      {record && keyHere && (
        <dl className="sync-status" aria-label="Sync status">
          <dt>Account</dt>
          <dd>{record.workspaceId}</dd>
          <dt>Recovery key id</dt>
          <dd>{keyId}</dd>
          {/* While sync is being turned on, its progress stands for the status. */}
          {state.kind !== "configuring" && <SyncStatusEntries canSync={state.kind === "configured"} setUpFailed={state.kind === "failed"} />}
        </dl>
      )}
      {record && keyHere && server && <Approvals account={record.workspaceId} server={server} />}
      {record && keyHere && (
        <p>
          <SyncConflictsLink />
        </p>
      )}
    </section>
  );
}
