// Settings > Team: the team's terms before joining, joining with an invite code, and once joined the
// state of the background uploads (read again every 10 s while the section shows) with "Upload now".
// A device the team turned away asks for a new invite code. The invite code lives only in the form.

import { useEffect, useState, type FormEvent } from "react";
import { brevantoCommands, osCommands, type Status } from "../../bindings";
import { useDatePrefs, formatWhen } from "../../data/dates";
import type { SettingsDocument } from "../../data/settings";
import { teamErrorSentence } from "../../team/errors";
import { adoptedSentence, adoptTeamSetup, TeamSetupError } from "../../team/team-setup";
import { acceptTermsNow, reportTerms, TERMS_STATEMENT, termsAccepted } from "../../team/terms";
import { useEvery } from "../../use-every";
import { formatSize } from "../../vault/recording";
import { errorText, Field, NoticeLine, type Notice } from "./controls";
import { failedStepText } from "../../command-errors";

export const TEAM_STATUS_POLL_MS = 10_000;

function TermsOffer() {
  const [notice, setNotice] = useState<Notice>(null);
  return (
    <div className="field" role="group" aria-labelledby="team-terms-heading">
      <h3 id="team-terms-heading" className="subheading">Team terms</h3>
      <p className="team-terms">{TERMS_STATEMENT}</p>
      <div className="section-actions">
        <button
          type="button"
          className="button primary"
          onClick={() =>
            void acceptTermsNow().then(
              () => setNotice(null),
              (error: unknown) => setNotice({ kind: "error", text: failedStepText("Could not save your acceptance", error, undefined, errorText) }),
            )
          }
        >
          Accept
        </button>
      </div>
      <NoticeLine notice={notice} />
    </div>
  );
}

function EnrolForm({ document, userName, enrolled }: { document: SettingsDocument; userName: string; enrolled: (status: Status) => void }) {
  const [code, setCode] = useState("");
  const [name, setName] = useState(userName);
  const [device, setDevice] = useState("");
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  useEffect(() => {
    osCommands.hostname().then(
      (host) => setDevice((typed) => (typed === "" ? host : typed)),
      (reason: unknown) => console.warn("The computer's name was not read", reason),
    );
  }, []);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (code.trim() === "") return setNotice({ kind: "error", text: "Enter the invite code your team gave you." });
    if (name.trim() === "") return setNotice({ kind: "error", text: "Enter your name as your teammates should see it." });
    setBusy(true);
    setNotice(null);
    try {
      const answer = await brevantoCommands.enroll(code, name, device);
      if (answer.status === "error") return setNotice({ kind: "error", text: teamErrorSentence(answer.error) });
      setCode("");
      enrolled(answer.data);
      void reportTerms(document);
    } catch (error) {
      setNotice({ kind: "error", text: failedStepText("Could not join the team", error, undefined, errorText) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="field team-enrol" aria-label="Join a team" onSubmit={(event) => void submit(event)}>
      <Field label="Invite code">
        {(id) => <input id={id} value={code} autoComplete="off" spellCheck={false} onChange={(event) => setCode(event.target.value)} />}
      </Field>
      <Field label="Your name" hint="Your teammates see this name.">
        {(id) => <input id={id} value={name} autoComplete="name" onChange={(event) => setName(event.target.value)} />}
      </Field>
      <Field label="Device name">
        {(id) => <input id={id} value={device} onChange={(event) => setDevice(event.target.value)} />}
      </Field>
      <div className="section-actions">
        <button type="submit" className="button primary" disabled={busy}>
          {busy ? "Joining…" : "Join team"}
        </button>
      </div>
      <NoticeLine notice={notice} />
    </form>
  );
}

function UploadState({ status }: { status: Status }) {
  const prefs = useDatePrefs();
  const when = (ms: number | null) => (ms === null ? "" : formatWhen(new Date(ms).toISOString(), prefs));
  const [notice, setNotice] = useState<Notice>(null);
  const uploadNow = () => {
    setNotice(null);
    brevantoCommands.uploadNow().then(
      (answer) =>
        setNotice(answer.status === "ok" ? { kind: "ok", text: "Uploading now." } : { kind: "error", text: teamErrorSentence(answer.error) }),
      (error: unknown) => setNotice({ kind: "error", text: failedStepText("Could not start the upload", error, undefined, errorText) }),
    );
  };
  return (
    <div className="field">
      <dl className="sync-status" aria-label="Uploads">
        <dt>Waiting to upload</dt>
        <dd>
          {status.pending_files === 0
            ? "nothing"
            : `${status.pending_files} ${status.pending_files === 1 ? "file" : "files"} (${formatSize(status.pending_bytes)})` +
              (status.oldest_pending_unix_ms === null ? "" : `, the oldest from ${when(status.oldest_pending_unix_ms)}`)}
        </dd>
        {status.uploading !== null && (
          <>
            <dt>Uploading</dt>
            <dd>{status.uploading}</dd>
          </>
        )}
        <dt>Last upload</dt>
        <dd>{status.last_upload_unix_ms === null ? "none yet" : when(status.last_upload_unix_ms)}</dd>
      </dl>
      {status.last_error !== null && (
        <p className="notice error-text" role="alert">
          The last upload failed: {teamErrorSentence(status.last_error)}
        </p>
      )}
      <div className="section-actions">
        <button type="button" className="button" onClick={uploadNow}>
          Upload now
        </button>
      </div>
      <NoticeLine notice={notice} />
    </div>
  );
}

function TeamAiSetups() {
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice>(null);
  const adopt = () => {
    setBusy(true);
    setNotice(null);
    adoptTeamSetup()
      .then(
        (adopted) => setNotice({ kind: adopted.taken.stt || adopted.taken.llm ? "ok" : "error", text: adoptedSentence(adopted) }),
        (error: unknown) =>
          setNotice({ kind: "error", text: error instanceof TeamSetupError ? error.message : failedStepText("Could not take your team's setup", error, undefined, errorText) }),
      )
      .finally(() => setBusy(false));
  };
  return (
    <div className="field" role="group" aria-labelledby="team-ai-heading">
      <h3 id="team-ai-heading" className="subheading">Transcription and AI</h3>
      <p className="hint">Your team may provide a speech-to-text service and a language model. Using them replaces your choices in Settings &gt; Transcription and AI.</p>
      <div className="section-actions">
        <button type="button" className="button" disabled={busy} onClick={adopt}>
          Use my team's setup
        </button>
      </div>
      <NoticeLine notice={notice} />
    </div>
  );
}

export function TeamTab({ document }: { document: SettingsDocument }) {
  const [status, setStatus] = useState<Status | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  useEvery(
    TEAM_STATUS_POLL_MS,
    () =>
      brevantoCommands.status().then(
        (answer) => {
          if (answer.status === "error") return setReadError(teamErrorSentence(answer.error));
          setStatus(answer.data);
          setReadError(null);
        },
        (error: unknown) => setReadError(`Could not read the team status: ${errorText(error)}.`),
      ),
    true,
  );
  const joined = status !== null && status.enrolled && !status.blocked;
  return (
    <section aria-labelledby="team-heading" className="settings-section">
      <h2 id="team-heading" className="visually-hidden">Team</h2>
      {readError && <p className="notice error-text" role="alert">{readError}</p>}
      {status === null && readError === null && <p className="muted" role="status">Reading the team status…</p>}
      {joined && (
        <>
          <p role="status">
            Joined <strong>{status.org_name}</strong> as <strong>{status.user_name}</strong>. Recordings you make here are uploaded to your team.
          </p>
          <UploadState status={status} />
          <TeamAiSetups />
        </>
      )}
      {status !== null && !joined && (
        <>
          {status.blocked ? (
            <p className="notice error-text" role="alert">
              Your team no longer accepts this computer, so nothing is uploaded. Enter a new invite code to connect it again.
            </p>
          ) : (
            <p className="muted">Join your team with the invite code it gave you: your recordings are then uploaded to the team, and teammates can invite you to record calls.</p>
          )}
          {termsAccepted(document) ? <EnrolForm document={document} userName={status.user_name ?? ""} enrolled={setStatus} /> : <TermsOffer />}
        </>
      )}
    </section>
  );
}
