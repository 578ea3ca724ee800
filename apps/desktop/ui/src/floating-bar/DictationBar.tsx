// The floating bar while it shows a dictation: the level, what the dictation is doing, Stop (the text
// is typed), Cancel (nothing is typed) and, with the live preview, the toggle of its text panel. Each
// control sends the main window the dictation's session id with its action.

import type { PointerEvent, RefObject } from "react";
import { windowsEvents, type DictationPanelAction, type FloatingBarState, type FloatingDictationState } from "../bindings";
import type { BarLayout } from "./layout";

const PHASE_TEXT: Record<string, string> = {
  starting: "Starting…",
  recording: "Listening…",
  processing: "Transcribing…",
  error: "Not dictated",
};

function send(dictation: FloatingDictationState, action: DictationPanelAction) {
  windowsEvents.floatingBarDictationAction
    .emitTo("main", { sessionId: dictation.sessionId, action })
    .catch((reason: unknown) => console.warn("The dictation action was not sent", reason));
}

export function DictationBar({
  state,
  dictation,
  layout,
  root,
  controls,
  panel,
  onPointerDown,
}: {
  state: FloatingBarState;
  dictation: FloatingDictationState;
  layout: BarLayout;
  root: RefObject<HTMLElement | null>;
  controls: RefObject<HTMLDivElement | null>;
  panel: RefObject<HTMLOListElement | null>;
  onPointerDown: (event: PointerEvent<HTMLElement>) => void;
}) {
  const failed = dictation.phase === "error";
  const listening = dictation.phase === "recording";
  const expanded = state.liveCaptionToggleVisible && !state.liveCaptionMinimized;
  const level = Math.min(1, Math.max(0, state.amplitude));
  const status = PHASE_TEXT[dictation.phase] ?? dictation.phase;
  const words = `${dictation.text}${dictation.text && dictation.partial ? " " : ""}`;
  return (
    <main
      ref={root}
      className={`floating-bar dictating ${layout.compact ? "compact" : "wide"} ${layout.upward ? "upward" : "downward"}`}
      aria-label="Floating bar"
      data-phase={dictation.phase}
      style={{ opacity: state.opacity }}
    >
      <div
        ref={controls}
        className="bar-controls"
        style={{ left: `${layout.left}px` }}
        title={layout.compact ? `Dictation · ${status}` : undefined}
        onPointerDown={onPointerDown}
      >
        {!layout.compact && <span className="bar-grip" aria-hidden="true" />}
        <span className={`bar-status-dot ${failed ? "error" : listening ? "recording" : "stopped"}`} aria-hidden="true" />
        <span className={layout.compact ? "bar-status visually-hidden" : "bar-status"} role="status">
          {status}
        </span>
        {listening && (
          <span className="bar-level" role="meter" aria-label="Input level" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(level * 100)}>
            <span className="bar-level-fill" style={{ transform: layout.compact ? `scaleY(${level})` : `scaleX(${level})` }} />
          </span>
        )}
        {dictation.previewEnabled && !failed && (
          <button type="button" className="bar-button captions" aria-label="Preview" aria-pressed={expanded} onClick={() => send(dictation, "togglePreview")}>
            {layout.compact ? "Aa" : "Preview"}
          </button>
        )}
        {!failed && (
          <button type="button" className="bar-button cancel" aria-label="Cancel" title="Cancel: type nothing" onClick={() => send(dictation, "cancel")}>
            <span className="cancel-icon" aria-hidden="true">×</span>
          </button>
        )}
        {listening && (
          <button type="button" className="bar-button stop" aria-label="Stop" onClick={() => send(dictation, "finish")}>
            <span className="stop-icon" aria-hidden="true" />
            {!layout.compact && "Stop"}
          </button>
        )}
      </div>
      {expanded && !layout.compact && (
        <ol ref={panel} className="bar-bubbles dictation-preview" aria-label={failed ? "Why nothing was dictated" : "Dictation preview"} aria-live="polite">
          {failed ? (
            <li className="bar-bubble error-text">{dictation.text}</li>
          ) : words || dictation.partial ? (
            <li className="bar-bubble dictated">
              {words}
              <span className="muted">{dictation.partial}</span>
            </li>
          ) : (
            <li className="bar-bubble muted">{listening ? "Speak; your words appear here." : "Finishing the text…"}</li>
          )}
          {dictation.previewUnavailable && !failed && (
            <li className="bar-bubble muted">The preview is unavailable: the text is made when you stop.</li>
          )}
        </ol>
      )}
    </main>
  );
}
