// The session's recording: a player with its length and size, "Show in folder", and "Move recording
// to…" a session that has none. Shown while the session has a recording and nothing records it. In a
// browser tab "Show in folder" says where the recording is, and "Download" saves it.

import { useCallback, useEffect, useState } from "react";
import { fsSyncCommands, opener2Commands } from "../../bindings";
import { assetUrl } from "../../bridge";
import { downloadUrl, useBrowserForms, usesBrowserForms } from "../../browser-files";
import { captureController, useCapture } from "../../capture/controller";
import { okOrThrow, userErrorText } from "../../command-errors";
import { useLiveQuery } from "../../data/db";
import { formatWhen, useDatePrefs } from "../../data/dates";
import { sessionTitle, shownDate, shownDateSql, shownTitleSql } from "../../data/sessions";
import { touchesSessionRecording, useVaultFileChanges } from "../../vault/file-changes";
import { formatDuration, formatSize, moveRecording, readRecording, type RecordingDeps, type RecordingInfo } from "../../vault/recording";
import { Link } from "../../components/Link";
import { RecordingPlayer } from "./RecordingPlayer";
import { pageBridgeKind } from "../../upload-limit";
import "./session-files.css";

export const bridgeRecording: RecordingDeps = {
  exists: fsSyncCommands.audioExist,
  path: fsSyncCommands.audioPath,
  metadata: fsSyncCommands.audioMetadata,
  sourceMetadata: fsSyncCommands.audioSourceMetadata,
  copy: fsSyncCommands.audioCopy,
  remove: fsSyncCommands.audioDelete,
};

type State = { status: "loading" } | { status: "ready"; recording: RecordingInfo } | { status: "error"; message: string };

type Moved = { id: string; title: string } | null;

interface TargetRow {
  id: string;
  title: string;
  started_at: string | null;
  created_at: string;
  [key: string]: unknown;
}

const TARGETS_SQL =
  `SELECT id, ${shownTitleSql()} AS title, started_at, created_at FROM sessions WHERE id <> ? AND deleted_at IS NULL ` +
  `ORDER BY ${shownDateSql()} DESC LIMIT 50`;

function MoveRecording({ sessionId, onMoved, onCancel }: { sessionId: string; onMoved: (target: { id: string; title: string }) => void; onCancel: () => void }) {
  const targets = useLiveQuery<TargetRow>(TARGETS_SQL, [sessionId]);
  const dates = useDatePrefs();
  const [target, setTarget] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const rows = targets.status === "ready" ? targets.rows : [];
  const move = async () => {
    const chosen = rows.find((row) => row.id === target);
    if (!chosen) return;
    setBusy(true);
    setError(null);
    try {
      await moveRecording(sessionId, chosen.id, bridgeRecording);
      onMoved({ id: chosen.id, title: sessionTitle(chosen.title) });
    } catch (reason) {
      setError(reason instanceof Error ? reason.message : userErrorText(reason));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="move-recording">
      <label>
        Move the recording to
        <select value={target} onChange={(event) => setTarget(event.target.value)} disabled={busy}>
          <option value="">Choose a session…</option>
          {rows.map((row) => (
            <option key={row.id} value={row.id}>
              {sessionTitle(row.title) + " — " + formatWhen(shownDate(row), dates)}
            </option>
          ))}
        </select>
      </label>
      <div className="form-actions">
        <button type="button" className="button primary" disabled={busy || target === ""} onClick={() => void move()}>
          Move
        </button>
        <button type="button" className="button subtle" disabled={busy} onClick={onCancel}>
          Cancel
        </button>
      </div>
      <p className="hint">The session you choose must have no recording of its own.</p>
      {targets.status === "error" && <p className="error-text" role="alert">Could not list the sessions: {targets.message}</p>}
      {error && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

/** Where the player loads the recording from: its asset URL; in the desktop window a blob of its
 * bytes fetched from there, since WebKit's media player cannot stream from the app's file scheme.
 * The player is shown only once the source is there: a Play pressed before would be lost when the
 * source arrives (the element starts loading again, paused). */
function usePlayableSource(path: string | null, version: string): { src: string | null; error: string | null } {
  const [source, setSource] = useState<{ src: string | null; error: string | null }>({ src: null, error: null });
  useEffect(() => {
    if (path === null) return;
    if (pageBridgeKind() === "headless") {
      setSource({ src: assetUrl(path), error: null });
      return;
    }
    let active = true;
    let objectUrl: string | null = null;
    setSource({ src: null, error: null });
    fetch(assetUrl(path))
      .then((response) => {
        if (!response.ok) throw new Error(`the file answered ${response.status}`);
        return response.blob();
      })
      .then(
        (blob) => {
          if (!active) return;
          objectUrl = URL.createObjectURL(blob);
          setSource({ src: objectUrl, error: null });
        },
        (reason: unknown) => active && setSource({ src: null, error: userErrorText(reason) }),
      );
    return () => {
      active = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [path, version]);
  return source;
}

export function Recording({ sessionId }: { sessionId: string }) {
  const view = useCapture(captureController());
  const capturing = view.sessionId === sessionId && view.phase !== "idle";
  const [state, setState] = useState<State>({ status: "loading" });
  const [moving, setMoving] = useState(false);
  const [moved, setMoved] = useState<Moved>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [shownPlace, setShownPlace] = useState<string | null>(null);
  const browser = useBrowserForms();
  const [generation, setGeneration] = useState(0);
  const refresh = useCallback(() => setGeneration((n) => n + 1), []);
  useVaultFileChanges(touchesSessionRecording(sessionId), refresh);
  // An empty file (a capture that stopped before its first audio was written) has nothing to play, and
  // the player's range request of it is refused (416); the file's change brings the player once it fills.
  const shown = state.status === "ready" && state.recording && state.recording.sizeBytes !== 0 && !capturing ? state.recording : null;
  // Files written beside the recording refresh the page's facts; the player loads again only when the
  // recording itself changed (a Play pressed meanwhile would be lost).
  const player = usePlayableSource(shown?.path ?? null, shown?.sha256 ?? `unknown-${generation}`);

  useEffect(() => {
    if (capturing) return;
    let active = true;
    readRecording(sessionId, bridgeRecording).then(
      (recording) => active && setState({ status: "ready", recording }),
      (reason: unknown) => active && setState({ status: "error", message: userErrorText(reason) }),
    );
    return () => {
      active = false;
    };
  }, [sessionId, capturing, generation]);

  const showInFolder = async () => {
    setNotice(null);
    setShownPlace(null);
    try {
      const folder = await fsSyncCommands.sessionDir(sessionId);
      // A browser tab cannot open a folder of the computer Brevanto runs on: it says which one.
      if (await usesBrowserForms()) {
        setShownPlace(`The recording is in ${folder}, on the computer Brevanto runs on.`);
        return;
      }
      await okOrThrow(opener2Commands.revealItemInDir(folder));
    } catch (reason) {
      setNotice(`The folder could not be shown: ${userErrorText(reason)}`);
    }
  };

  if (capturing) return null;
  if (state.status === "error")
    return (
      <section className="panel recording-panel" aria-labelledby="recording-heading">
        <h2 id="recording-heading">Recorded audio</h2>
        <p className="error-text" role="alert">Could not look for the recording: {state.message}</p>
      </section>
    );
  const recording = state.status === "ready" ? state.recording : null;
  if (!recording)
    return moved ? (
      <p className="muted recording-moved" role="status">
        The recording was moved to <Link href={`/app/session/${encodeURIComponent(moved.id)}`}>{moved.title}</Link>.
      </p>
    ) : null;
  const facts = [recording.durationMs !== null ? formatDuration(recording.durationMs) : null, recording.sizeBytes !== null ? formatSize(recording.sizeBytes) : null];
  return (
    <section className="panel recording-panel" aria-labelledby="recording-heading">
      <div className="panel-header">
        <h2 id="recording-heading">Recorded audio</h2>
        <p className="muted recording-facts">
          {facts[0] && <span aria-label="Length">{facts[0]}</span>}
          {facts[0] && facts[1] && " · "}
          {facts[1] && <span aria-label="Size">{facts[1]}</span>}
        </p>
      </div>
      {player.src !== null ? (
        <RecordingPlayer src={player.src} fallbackLength={recording.durationMs !== null ? recording.durationMs / 1000 : null} />
      ) : (
        !player.error && (
          <p className="muted recording-preparing" role="status">
            Preparing the recording for playing…
          </p>
        )
      )}
      {player.error && (
        <p className="error-text" role="alert">
          The recording could not be loaded for playing: {player.error}
        </p>
      )}
      <div className="form-actions recording-actions">
        <button type="button" className="button subtle" onClick={() => void showInFolder()}>
          Show in folder
        </button>
        {browser && (
          <button type="button" className="button subtle" onClick={() => downloadUrl(assetUrl(recording.path), recording.path.slice(recording.path.lastIndexOf("/") + 1))}>
            Download
          </button>
        )}
        {!moving && (
          <button type="button" className="button subtle" onClick={() => setMoving(true)}>
            Move recording to…
          </button>
        )}
      </div>
      {moving && (
        <MoveRecording
          sessionId={sessionId}
          onCancel={() => setMoving(false)}
          onMoved={(target) => {
            setMoving(false);
            setMoved(target);
            refresh();
          }}
        />
      )}
      {shownPlace && (
        <p className="muted" role="status">
          {shownPlace}
        </p>
      )}
      {notice && (
        <p className="error-text" role="alert">
          {notice}
        </p>
      )}
    </section>
  );
}
