import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState } from "react";
import { SessionConflictMarker } from "../sync/ConflictLinks";
import { execute, useLiveQuery } from "../data/db";
import { SessionEvent } from "../calendar/EventDetails";
import { boundedTitleEdit, NOW_SQL, SHOWN_TITLE_CHARACTERS, sessionTitle, shortTitle, shownDate, shownTitleSql, type SessionRow } from "../data/sessions";
import { formatWhen, useDatePrefs } from "../data/dates";
import { describeTypes, parseNote, type ParsedNote } from "../notes/document";
import { NoteView } from "../notes/NoteView";
import { loadNote, NoteSaver } from "../notes/saver";
import { dropKept, readKept, saveKeptNote, saveKeptNoteAnyway, type KeptOutcome } from "../notes/kept-notes";
import { canSave, useConnectionState } from "../connection";
import { exitFlush } from "../app-exit";
import { CapturePanel } from "../components/CapturePanel";
import { RecoverTranscript } from "./session/RecoverTranscript";
import { takeTitleFocus } from "./session/title-focus";
import { bridgeRecent, recordOpened } from "../data/recent";
import { DeleteSession } from "./session/DeleteSession";
import { MoveToFolder } from "./session/MoveToFolder";
import { NoteHistory } from "./session/NoteHistory";
import { Proposals } from "./session/Proposals";
import { onNoteReplaced, registerNoteFlusher } from "../notes/replacement";
import { SessionTags } from "./session/SessionTags";
import { Participants } from "./session/Participants";
import { Transcript } from "./session/Transcript";
import { Recording } from "./session/Recording";
import { Attachments } from "./session/Attachments";
import { SessionFiles } from "./session/SessionFiles";
import { NoteTabs } from "../notes/GeneratedNotes";
import { failedStepText, userErrorText } from "../command-errors";
import { LockedNote, NoteLockControls } from "./session/NoteLock";
import { useAppLock } from "../lock/shared";
import { SessionChat } from "../chat/SessionChat";
import { SessionEventContacts } from "../event-contacts/SuggestContacts";

// The editor is the largest part of the bundle: loaded with the first session page.
const NoteEditor = lazy(() => import("../notes/NoteEditor").then((module) => ({ default: module.NoteEditor })));

const TITLE_SAVE_DELAY_MS = 600;

/** Said under the title field when what was typed or pasted went past the bound. */
const TITLE_CUT = `A title holds at most ${SHOWN_TITLE_CHARACTERS} characters: the rest was left out.`;

function TitleField({ session }: { session: SessionRow }) {
  const [draft, setDraft] = useState(() => shortTitle(session.title));
  const [error, setError] = useState<string | null>(null);
  const [cut, setCut] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  // Where the caret goes once a cut title is in the field (React puts it at the end).
  const caret = useRef(-1);
  useLayoutEffect(() => {
    if (caret.current < 0) return;
    field.current?.setSelectionRange(caret.current, caret.current);
    caret.current = -1;
  });
  const connection = useConnectionState();
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const pending = useRef<string | null>(null);
  const save = () => {
    clearTimeout(timer.current);
    const title = pending.current;
    pending.current = null;
    if (title === null) return Promise.resolve();
    return exitFlush.trackPendingWork(
      execute(`UPDATE main.sessions SET title = ?, updated_at = ${NOW_SQL} WHERE id = ?`, [title, session.id]).then(
        () => setError(null),
        (reason: unknown) => setError(failedStepText("The title was not saved", reason)),
      ),
    );
  };
  const saveRef = useRef(save);
  saveRef.current = save;
  // A title written elsewhere (a generated one) shows unless the user is typing one.
  useEffect(() => {
    if (pending.current === null) setDraft(shortTitle(session.title));
  }, [session.title]);
  useEffect(() => {
    if (takeTitleFocus(session.id)) field.current?.focus();
  }, [session.id]);
  useEffect(() => {
    const unregister = exitFlush.registerFlushHook(() => saveRef.current());
    return () => {
      unregister();
      void saveRef.current();
    };
  }, []);
  return (
    <>
      <input
        ref={field}
        className="title-input"
        aria-label="Session title"
        aria-describedby={cut ? `${session.id}-title-cut` : undefined}
        placeholder="Untitled session"
        value={draft}
        readOnly={!canSave(connection)}
        onChange={(event) => {
          const edit = boundedTitleEdit(draft, event.target.value);
          setCut(edit.cut);
          caret.current = edit.caret;
          setDraft(edit.title);
          pending.current = edit.title;
          clearTimeout(timer.current);
          timer.current = setTimeout(() => void saveRef.current(), TITLE_SAVE_DELAY_MS);
        }}
        onBlur={() => void save()}
      />
      {cut && (
        <p id={`${session.id}-title-cut`} className="hint title-cut" role="status">
          {TITLE_CUT}
        </p>
      )}
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
    </>
  );
}

type NoteState = { status: "loading" } | { status: "error"; message: string } | { status: "ready"; noteId: string | null; parsed: ParsedNote };

/** What a page before this one (or this one, before the back end went away) typed and could not
 * save, offered when the note was changed elsewhere since: saved over it, or dropped. */
function KeptEditConflict({ sessionId, onSettled }: { sessionId: string; onSettled: () => void }) {
  const [error, setError] = useState<string | null>(null);
  const settle = (step: () => Promise<void>) =>
    step().then(onSettled, (reason: unknown) => setError(failedStepText("That did not work", reason)));
  return (
    <div className="notice-box kept-conflict" role="alert">
      <p>
        This note was changed elsewhere after you typed changes that Brevanto could not save. Your version is kept in this tab and
        not saved yet.
      </p>
      <div className="form-actions">
        <button type="button" className="button" onClick={() => void settle(() => saveKeptNoteAnyway(sessionId))}>
          Save my version
        </button>
        <button type="button" className="button subtle" onClick={() => void settle(async () => dropKept(sessionId))}>
          Discard my version
        </button>
      </div>
      <p className="muted">Saving yours keeps the other one in the note&apos;s History.</p>
      {error && <p className="error-text">{error}</p>}
    </div>
  );
}

function Notes({ sessionId }: { sessionId: string }) {
  const [state, setState] = useState<NoteState>({ status: "loading" });
  const [saveError, setSaveError] = useState<string | null>(null);
  const [saver, setSaver] = useState<NoteSaver | null>(null);
  const [showHistory, setShowHistory] = useState(false);
  const [conflict, setConflict] = useState(false);
  const connection = useConnectionState();
  // Bumped when the note is replaced from outside the editor, which then loads it again.
  const [generation, setGeneration] = useState(0);
  useEffect(() => onNoteReplaced(sessionId, () => setGeneration((n) => n + 1)), [sessionId]);
  useEffect(() => {
    let active = true;
    let created: NoteSaver | null = null;
    let unregister = () => {};
    setState({ status: "loading" });
    setConflict(false);
    // What this tab typed and could not save is saved first, over the note it was typed on.
    const kept: Promise<KeptOutcome> = readKept(sessionId) ? saveKeptNote(sessionId) : Promise.resolve({ status: "none" });
    kept
      .then(async (outcome) => ({ outcome, note: await loadNote(sessionId) }))
      .then(
        ({ outcome, note }) => {
          if (!active) return;
          created = new NoteSaver(sessionId, note, setSaveError, { onConflict: () => setConflict(true) });
          unregister = registerNoteFlusher(sessionId, created.flush.bind(created));
          setSaver(created);
          setConflict(outcome.status === "conflict");
          const parsed = note ? parseNote(note.body, note.body_format) : parseNote("", "prosemirror_json");
          setState({ status: "ready", noteId: note?.id ?? null, parsed });
        },
        (error: unknown) => active && setState({ status: "error", message: userErrorText(error) }),
      );
    return () => {
      active = false;
      unregister();
      void created?.dispose();
    };
  }, [sessionId, generation]);

  const noteId = state.status === "ready" ? state.noteId : null;
  return (
    <section className="panel notes-panel" aria-labelledby="notes-heading">
      <div className="panel-header">
        <h2 id="notes-heading">Notes</h2>
        {noteId && (
          <button type="button" className="button subtle" aria-expanded={showHistory} onClick={() => setShowHistory((shown) => !shown)}>
            History
          </button>
        )}
      </div>
      {conflict && <KeptEditConflict sessionId={sessionId} onSettled={() => setGeneration((n) => n + 1)} />}
      {noteId && showHistory && <NoteHistory sessionId={sessionId} documentId={noteId} onClose={() => setShowHistory(false)} />}
      {state.status === "loading" && <p className="muted" role="status">Loading the note…</p>}
      {state.status === "error" && <p className="error-text" role="alert">Could not load the note: {state.message}</p>}
      {state.status === "ready" && state.parsed.kind === "editable" && saver && (
        <Suspense fallback={<p className="muted" role="status">Loading the editor…</p>}>
          <NoteEditor doc={state.parsed.doc} label="Notes" editable={canSave(connection) && !conflict} onChange={(json) => saver.change(json)} />
        </Suspense>
      )}
      {state.status === "ready" && state.parsed.kind === "read-only" && (
        <>
          <p className="notice-box" role="note">
            This note has {describeTypes(state.parsed.unsupported)}, which this version cannot edit yet, so it is shown read-only to keep it intact.
          </p>
          <NoteView doc={state.parsed.doc} />
        </>
      )}
      {state.status === "ready" && state.parsed.kind === "plain" && (
        <>
          <p className="notice-box" role="note">
            {state.parsed.reason}
          </p>
          <pre className="plain-note">{state.parsed.text}</pre>
        </>
      )}
      {saveError && (
        <p className="error-text" role="alert">
          {saveError}
        </p>
      )}
    </section>
  );
}

export function SessionPage({ sessionId, standalone = false }: { sessionId: string; standalone?: boolean }) {
  const dates = useDatePrefs();
  const session = useLiveQuery<SessionRow & { locked: number }>(
    `SELECT id, ${shownTitleSql()} AS title, created_at, started_at, ended_at, locked FROM sessions WHERE id = ? AND deleted_at IS NULL`,
    [sessionId],
  );
  const lock = useAppLock();
  const found = session.status === "ready" && session.rows.length > 0;
  // "Recent" is the main window's (the note window may not call the app's commands).
  useEffect(() => {
    if (found && !standalone)
      void recordOpened(sessionId, bridgeRecent).catch((error: unknown) => console.warn("could not update the recent sessions", String(error)));
  }, [found, sessionId, standalone]);
  if (session.status === "loading")
    return (
      <main className="page">
        <p className="muted" role="status">Loading the session…</p>
      </main>
    );
  if (session.status === "error")
    return (
      <main className="page">
        <h1>Session</h1>
        <p className="error-text" role="alert">Could not load this session: {session.message}</p>
      </main>
    );
  const row = session.rows[0];
  if (!row)
    return (
      <main className="page">
        <h1>Session not found</h1>
        <p className="muted">This session does not exist or was deleted.</p>
      </main>
    );
  const locked = row.locked === 1;
  // A locked note shows its title only: nothing else of it is read until it is unlocked.
  if (locked && !lock.unlockedNotes.has(row.id))
    return <LockedNote sessionId={row.id} title={row.title} when={formatWhen(shownDate(row), dates)} />;
  return (
    <main className={standalone ? "page session-page standalone" : "page session-page"}>
      <header className="page-header session-header">
        <h1 className="visually-hidden">{sessionTitle(row.title)}</h1>
        <TitleField key={row.id} session={row} />
        <div className="session-meta">
          <p className="muted session-when">{formatWhen(shownDate(row), dates)}</p>
          <div className="session-actions">
            {!standalone && <MoveToFolder sessionId={row.id} />}
            {!standalone && <NoteLockControls sessionId={row.id} locked={locked} />}
            <DeleteSession sessionId={row.id} title={row.title} standalone={standalone} />
          </div>
        </div>
        <SessionTags sessionId={row.id} />
        <Participants sessionId={row.id} />
        {!standalone && <SessionEvent sessionId={row.id} />}
        {!standalone && <SessionEventContacts sessionId={row.id} />}
      </header>
      {!standalone && <SessionConflictMarker sessionId={row.id} />}
      {!standalone && <CapturePanel sessionId={row.id} />}
      {!standalone && <Recording sessionId={row.id} />}
      {!standalone && <RecoverTranscript sessionId={row.id} />}
      <Proposals sessionId={row.id} />
      <div className="session-columns">
        <NoteTabs sessionId={row.id}>
          <Notes sessionId={row.id} />
        </NoteTabs>
        <Transcript sessionId={row.id} standalone={standalone} />
      </div>
      {!standalone && <SessionChat sessionId={row.id} />}
      {!standalone && <Attachments sessionId={row.id} />}
      {!standalone && <SessionFiles sessionId={row.id} startedAt={row.started_at} createdAt={row.created_at} />}
    </main>
  );
}
