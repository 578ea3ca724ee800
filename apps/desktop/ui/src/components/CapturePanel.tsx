import { useEffect, useLayoutEffect, useRef } from "react";
import { captureController, captureStatusText, useCapture, type CaptureView } from "../capture/controller";
import { REPLACE_RECORDING_WARNING, useReplaceGuard } from "../capture/replace-guard";
import { LaterTranscription } from "./LaterTranscription";
import { Link } from "./Link";
import { InviteTeammates, useTeamJoined } from "../team/InviteTeammates";
import { OverlapPicker } from "../team/OverlapPicker";

/** How many tries failed, for the details of a connection problem; null before the second. */
export function failedTriesText(tries: number): string | null {
  if (tries < 2) return null;
  return `${tries} tries in a row have failed. Brevanto tries again after a pause that grows to 30 seconds, and at once when you change the server address or the key in Settings.`;
}

/** What the microphone reports while recording, as sentences that say what to do; none when all is well. */
export function microphoneNotices(view: Pick<CaptureView, "dropoutRatio" | "micIsolated">): string[] {
  const notices: string[] = [];
  if (view.dropoutRatio !== null && view.dropoutRatio > 0) {
    const percent = Math.max(1, Math.round(view.dropoutRatio * 100));
    notices.push(`The microphone dropped ${percent}% of its audio. Check its connection, or choose another microphone in Settings.`);
  }
  if (view.micIsolated === false)
    notices.push("The microphone also picks up sound from your speakers. Wear headphones so that the others are not recorded a second time through it.");
  return notices;
}

function LevelMeter({ level }: { level: number }) {
  const percent = Math.round(level * 100);
  return (
    <div className="level-meter" role="meter" aria-label="Input level" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
      <div className="level-meter-fill" style={{ transform: `scaleX(${level})` }} />
    </div>
  );
}

/** How near the end (in pixels) the live text counts as followed: a user who scrolled further up reads. */
const FOLLOW_SLACK_PX = 24;

function atEnd(element: HTMLElement): boolean {
  return element.scrollHeight - element.scrollTop - element.clientHeight <= FOLLOW_SLACK_PX;
}

/** The latest live words in a box of its own height: it scrolls, and follows the newest words unless
 * the user scrolled up to read. */
function LiveText({ segments }: { segments: CaptureView["segments"] }) {
  const box = useRef<HTMLDivElement>(null);
  // Where the box stood before these words: read while rendering, before the new words are in it
  // (a scroll event of the user's may not have arrived yet).
  const following = box.current === null || atEnd(box.current);
  useLayoutEffect(() => {
    const element = box.current;
    if (element && following) element.scrollTop = element.scrollHeight;
  });
  return (
    <div ref={box} className="live-text" aria-live="polite" aria-label="Live transcript" tabIndex={0}>
      {segments.slice(-3).map((segment) => (
        <p key={segment.id}>{segment.text}</p>
      ))}
    </div>
  );
}

/** Record and stop for one session, with its status, level and live text while it records. */
export function CapturePanel({ sessionId }: { sessionId: string }) {
  const controller = captureController();
  const view = useCapture(controller);
  const here = view.sessionId === sessionId;
  const busyElsewhere = view.phase !== "idle" && !here;
  const recording = here && (view.phase === "recording" || view.phase === "starting");
  const teamJoined = useTeamJoined();
  const guard = useReplaceGuard(sessionId, (options) => void controller.start(sessionId, options));
  const control = useRef<HTMLButtonElement>(null);
  // Stop gives way to Record, disabled while the recording is saved: the browser moves the focus of a
  // disabled button to the page, and Record takes it back once it can be pressed again.
  const refocus = useRef(false);
  const controlEnabled = !recording && view.phase === "idle" && !guard.held;
  useEffect(() => {
    if (!refocus.current || recording || !controlEnabled) return;
    refocus.current = false;
    const focused = document.activeElement;
    if (focused === null || focused === document.body || focused === control.current) control.current?.focus();
  }, [recording, controlEnabled]);
  return (
    <section className={recording ? "capture-panel recording" : "capture-panel"} aria-label="Recording">
      <div className="capture-row">
        {recording ? (
          <button
            ref={control}
            type="button"
            className="button record-button stop"
            onClick={() => {
              refocus.current = true;
              void controller.stop();
            }}
          >
            <span className="record-dot" aria-hidden="true" /> Stop
          </button>
        ) : (
          <button
            ref={control}
            type="button"
            className="button primary record-button"
            disabled={!controlEnabled}
            onClick={() => void guard.request()}
          >
            <span className="record-dot" aria-hidden="true" /> Record
          </button>
        )}
        {here && view.phase === "recording" && (
          <button type="button" className="button mute-button" aria-pressed={view.muted} onClick={() => void controller.setMuted(!view.muted)}>
            {view.muted ? "Unmute" : "Mute"}
          </button>
        )}
        <p className="capture-status" role="status">
          {busyElsewhere ? "Another session is recording." : here ? captureStatusText(view) : "Not recording"}
          {here && view.phase === "recording" && view.muted && <span className="muted-badge">Muted</span>}
        </p>
        {here && view.phase === "recording" && <LevelMeter level={view.level} />}
      </div>
      {teamJoined && here && view.phase === "recording" && <InviteTeammates sessionId={sessionId} />}
      {!recording && <OverlapPicker sessionId={sessionId} />}
      {guard.held && view.phase === "idle" && (
        <div className="notice-box replace-recording" role="alert">
          <p>{REPLACE_RECORDING_WARNING}</p>
          <div className="form-actions">
            <button type="button" className="button primary" onClick={guard.confirm}>
              Record again
            </button>
            <button type="button" className="button subtle" onClick={guard.cancel}>
              Cancel
            </button>
          </div>
        </div>
      )}
      {here && view.notice && (
        <div className="notice-box capture-notice" role="note">
          <p>{view.notice.sentence}</p>
          {view.notice.detail && (
            <details className="notice-detail">
              <summary>Details</summary>
              <code>{view.notice.detail}</code>
              {failedTriesText(view.failedTries) && <p className="muted">{failedTriesText(view.failedTries)}</p>}
            </details>
          )}
        </div>
      )}
      {here &&
        view.phase === "recording" &&
        microphoneNotices(view).map((text) => (
          <p key={text} className="notice-box capture-notice" role="note">
            {text}
          </p>
        ))}
      {view.error && (here || view.phase === "idle") && (
        <p className="error-text" role="alert">
          {view.error}
        </p>
      )}
      {view.setupNeeded && view.phase === "idle" && (
        <div className="capture-setup">
          <Link href="/app/settings?tab=transcription" className="button">
            Open Settings &gt; Transcription
          </Link>
          <button type="button" className="button subtle" onClick={() => void guard.request({ audioOnly: true })}>
            Record audio only
          </button>
          <p className="hint">Audio only records the meeting into this session without live words, to be transcribed later; the audio is kept whatever Settings say.</p>
        </div>
      )}
      {/* The settings' problem is told once: while the block above tells it, the audio waits. */}
      {!(view.setupNeeded && view.phase === "idle") && <LaterTranscription sessionId={sessionId} recording={here && view.phase !== "idle"} />}
      {here && view.segments.length > 0 && <LiveText segments={view.segments} />}
    </section>
  );
}
