import { useEffect, useRef, useState } from "react";
import { windowsCommands, windowsEvents, type FloatingBarState } from "../bindings";

const STATUS_TEXT: Record<FloatingBarState["status"], string> = {
  recording: "Recording",
  reconnecting: "Reconnecting…",
  error: "Live transcription unavailable",
};

/**
 * The floating bar window: shows the state the main window sends (first read with
 * `floating_bar_current_state`, then replaced by each state event; the level alone by each
 * amplitude event, once there is a state).
 */
export function FloatingBarPage() {
  const [state, setState] = useState<FloatingBarState | null>(null);
  const [expanded, setExpanded] = useState<boolean | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const replaced = useRef(false);

  useEffect(() => {
    const unlistenState = windowsEvents.floatingBarOverlayState((event) => {
      replaced.current = true;
      setState(event.payload.state);
    });
    const unlistenAmplitude = windowsEvents.floatingBarOverlayAmplitude((event) =>
      setState((current) => (current ? { ...current, amplitude: event.payload.amplitude } : current)),
    );
    windowsCommands.floatingBarCurrentState().then(
      (current) => {
        // A state event that came first is newer than this answer.
        if (!replaced.current && current) setState(current);
      },
      (reason: unknown) => console.warn("The floating bar's state could not be read", reason),
    );
    return () => {
      unlistenState();
      unlistenAmplitude();
    };
  }, []);

  useEffect(() => {
    if (state) document.documentElement.dataset.theme = state.colorScheme;
  }, [state?.colorScheme]);

  if (!state) return <main className="floating-bar empty" aria-label="Floating bar" />;

  const bubbles = state.transcriptBubbles ?? [];
  const captionOpen = state.liveCaptionToggleVisible && (expanded ?? !state.liveCaptionMinimized);
  const level = Math.min(1, Math.max(0, state.amplitude));
  const placement = state.layout
    ? { alignSelf: "flex-start", marginLeft: `${state.layout.controlsCenterX}px`, transform: "translateX(-50%)" }
    : {};

  // The main window acts on both: it stops the recording, and keeps the caption toggle in the settings.
  const stop = () => {
    setProblem(null);
    windowsEvents.floatingBarStop.emitTo("main", {}).catch((reason: unknown) => setProblem(`Could not stop: ${String(reason)}`));
  };
  const toggleCaption = () => {
    const next = !captionOpen;
    setExpanded(next);
    windowsEvents.floatingBarSettingsChange
      .emitTo("main", {
        floatingBarOpacity: null,
        liveCaptionOpacity: null,
        liveCaptionWidth: null,
        liveCaptionLineCount: null,
        liveCaptionPosition: null,
        liveCaptionMinimized: !next,
      })
      .catch((reason: unknown) => console.warn("The caption setting was not sent", reason));
  };

  return (
    <main
      className={state.layout?.expandsUpward ? "floating-bar upward" : "floating-bar"}
      aria-label="Floating bar"
      style={{ opacity: state.opacity }}
    >
      <div className="bar-controls" style={placement}>
        <span className={`bar-status-dot ${state.status}`} aria-hidden="true" />
        <span className="bar-title" title={state.title}>
          {state.title}
        </span>
        <span className={problem || state.status !== "recording" ? "bar-status" : "bar-status routine"} role="status">
          {problem ?? STATUS_TEXT[state.status]}
        </span>
        {state.status === "recording" && (
          <span className="bar-level" role="meter" aria-label="Input level" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(level * 100)}>
            <span className="bar-level-fill" style={{ transform: `scaleX(${level})` }} />
          </span>
        )}
        {state.liveCaptionToggleVisible && (
          <button type="button" className="bar-button" aria-pressed={captionOpen} onClick={toggleCaption}>
            Captions
          </button>
        )}
        <button type="button" className="bar-button stop" onClick={stop}>
          Stop
        </button>
      </div>
      {captionOpen && (
        <ol className="bar-bubbles" aria-label="Live captions" aria-live="polite">
          {bubbles.length === 0 && <li className="bar-bubble muted">Captions appear here as people speak.</li>}
          {bubbles.map((bubble) => (
            <li key={bubble.id} className={bubble.isSelf ? "bar-bubble self" : "bar-bubble"}>
              <span className="bar-speaker">{bubble.speakerLabel}</span> {bubble.text}
            </li>
          ))}
        </ol>
      )}
    </main>
  );
}
