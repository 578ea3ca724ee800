import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type CSSProperties, type PointerEvent, type RefObject } from "react";
import { overlayCommands, transcriptionEvents, windowsCommands, windowsEvents, type FloatingBarState } from "../bindings";
import { windowDrawnOpaque } from "../bridge";
import { barPhaseAfter, barLayout, contentSize, type BarPhase } from "../floating-bar/layout";
import { userErrorText } from "../command-errors";
import { boundsOf, OverlayRects } from "../floating-bar/overlay-rects";
import { DictationBar } from "../floating-bar/DictationBar";
import { captionLineCount, captionWidth } from "../floating-bar/settings";

const STATUS_TEXT: Record<FloatingBarState["status"], string> = {
  recording: "Recording",
  reconnecting: "Reconnecting…",
  error: "Live transcription unavailable",
};
// The collapsed bar's few pixels above its controls.
const STATUS_SHORT: Record<FloatingBarState["status"], string> = {
  recording: "Recording",
  reconnecting: "Reconnecting…",
  error: "Live text off",
};
const PHASE_TEXT: Record<Exclude<BarPhase, "live">, string> = { stopping: "Stopping…", stopped: "Stopped" };

/** The width of the window the page is in, as the window manager sets it. */
function useViewportWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const update = () => setWidth(window.innerWidth);
    window.addEventListener("resize", update);
    // A resize between the first render and this subscription went unheard.
    update();
    return () => window.removeEventListener("resize", update);
  }, []);
  return width;
}

/**
 * Asks the bar's window for the size of what the page shows (the parts of `root`), after each render
 * that changed it; the window manager keeps the controls where they are while the window changes size.
 */
function useWindowFitsContent(root: RefObject<HTMLElement | null>) {
  const sent = useRef<string | null>(null);
  useLayoutEffect(() => {
    const parts = root.current ? [...root.current.children].map((part) => part.getBoundingClientRect()) : [];
    const size = contentSize(parts.filter((box) => box.width > 0 && box.height > 0));
    if (!size) return;
    const key = `${size.width}x${size.height}`;
    if (key === sent.current) return;
    sent.current = key;
    windowsCommands.floatingBarFitContent(size.width, size.height).catch((reason: unknown) => {
      sent.current = null;
      console.warn("The floating bar's window was not fitted to its controls", reason);
    });
  });
}

const subscribeVisibility = (changed: () => void) => {
  document.addEventListener("visibilitychange", changed);
  return () => document.removeEventListener("visibilitychange", changed);
};
const pageShown = () => document.visibilityState === "visible";

/**
 * Whether the page's window is shown (the main window hides the bar between recordings). Read through
 * React's external store, which reads it again once subscribed: the bar's window is built and shown at
 * once, and a change between the first render and the subscription would otherwise go unheard.
 */
function usePageVisible(): boolean {
  return useSyncExternalStore(subscribeVisibility, pageShown);
}

/** Lets the window system move the bar window with the pointer; the bar has no title bar of its own. */
function beginDrag(event: PointerEvent<HTMLElement>) {
  if (event.button !== 0 || (event.target as Element).closest("button")) return;
  event.preventDefault();
  windowsCommands.windowBeginMoveDrag().catch((reason: unknown) => console.warn("The floating bar could not be moved", reason));
}

/**
 * The floating bar window: shows the state the main window sends (first read with
 * `floating_bar_current_state`, then replaced by each state event; the level alone by each
 * amplitude event, once there is a state). Collapsed it shows the level and the buttons; with the
 * caption panel open it adds the drag grip, the title and the status. Its window is as large as what it
 * shows. Once the recording stops it offers no more Stop. While the window is shown its controls and
 * open caption panel are declared to the overlay plugin.
 */
export function FloatingBarPage() {
  const [state, setState] = useState<FloatingBarState | null>(null);
  const [expanded, setExpanded] = useState<boolean | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [phase, setPhase] = useState<BarPhase>("live");
  const replaced = useRef(false);
  const controls = useRef<HTMLDivElement>(null);
  const [controlsWidth, setControlsWidth] = useState(0);
  const viewportWidth = useViewportWidth();
  const pageVisible = usePageVisible();
  const root = useRef<HTMLElement>(null);
  const bubblesList = useRef<HTMLOListElement>(null);
  const rects = useRef<OverlayRects | null>(null);
  rects.current ??= new OverlayRects({
    set: overlayCommands.setFakeWindowBounds,
    remove: overlayCommands.removeFakeWindow,
    warn: (message, reason) => console.warn(message, reason),
  });

  useEffect(() => {
    document.documentElement.classList.add("overlay");
    // Without a compositor the window is opaque: the page paints a background instead of leaving it clear.
    if (windowDrawnOpaque()) document.documentElement.classList.add("opaque");
    const unlistenState = windowsEvents.floatingBarOverlayState((event) => {
      replaced.current = true;
      setState(event.payload.state);
    });
    const unlistenAmplitude = windowsEvents.floatingBarOverlayAmplitude((event) =>
      setState((current) => (current ? { ...current, amplitude: event.payload.amplitude } : current)),
    );
    const unlistenLifecycle = transcriptionEvents.captureLifecycleEvent((event) => setPhase((current) => barPhaseAfter(current, event.payload.type)));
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
      unlistenLifecycle();
    };
  }, []);

  useEffect(() => {
    if (state) document.documentElement.dataset.theme = state.colorScheme;
  }, [state?.colorScheme]);

  useLayoutEffect(() => {
    const width = controls.current?.offsetWidth ?? 0;
    if (width !== controlsWidth) setControlsWidth(width);
  });

  // The controls and the open caption panel, as the window shows them now; nothing while it is hidden.
  useLayoutEffect(() => {
    if (!pageVisible) {
      rects.current!.clear();
      return;
    }
    rects.current!.update("controls", boundsOf(controls.current));
    rects.current!.update("captions", boundsOf(bubblesList.current));
  });
  useEffect(() => {
    const clear = () => rects.current!.clear();
    window.addEventListener("pagehide", clear);
    return () => window.removeEventListener("pagehide", clear);
  }, []);
  useWindowFitsContent(root);

  if (!state) return <main className="floating-bar empty" aria-label="Floating bar" />;
  if (state.dictation) {
    const layout = barLayout(viewportWidth, state.layout, controlsWidth, state.liveCaptionToggleVisible && !state.liveCaptionMinimized);
    return <DictationBar state={state} dictation={state.dictation} layout={layout} root={root} controls={controls} panel={bubblesList} onPointerDown={beginDrag} />;
  }

  const live = phase === "live";
  const bubbles = state.transcriptBubbles ?? [];
  const captionOpen = live && state.liveCaptionToggleVisible && (expanded ?? !state.liveCaptionMinimized);
  const level = Math.min(1, Math.max(0, state.amplitude));
  const layout = barLayout(viewportWidth, state.layout, controlsWidth, captionOpen);
  const statusText = !live ? PHASE_TEXT[phase] : (problem ?? STATUS_TEXT[state.status]);
  const routine = live && !problem && state.status === "recording";

  // The main window acts on both: it stops the recording, and keeps the caption toggle in the settings.
  const stop = () => {
    setProblem(null);
    setPhase("stopping");
    windowsEvents.floatingBarStop.emitTo("main", {}).catch((reason: unknown) => {
      setPhase("live");
      setProblem(`Could not stop: ${userErrorText(reason)}`);
    });
  };
  // The main window shows itself on this request, also when it was hidden to the tray.
  const openMain = () => {
    windowsEvents.floatingBarOpenMain.emitTo("main", {}).catch((reason: unknown) => console.warn("The main window was not asked to open", reason));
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
      ref={root}
      className={`floating-bar ${layout.compact ? "compact" : "wide"} ${layout.upward ? "upward" : "downward"}`}
      aria-label="Floating bar"
      style={{ opacity: state.opacity, "--caption-width": `${captionWidth(state.liveCaptionWidth)}px` } as CSSProperties}
    >
      <div
        ref={controls}
        className="bar-controls"
        style={{ left: `${layout.left}px` }}
        title={layout.compact ? [state.title, statusText].filter(Boolean).join(" · ") : undefined}
        onPointerDown={beginDrag}
      >
        {/* Collapsed, the open button takes the grip's place: the bar's body still drags it. */}
        {!layout.compact && <span className="bar-grip" aria-hidden="true" />}
        <button type="button" className="bar-button open-main" aria-label="Open Brevanto" title="Open Brevanto" onClick={openMain}>
          <svg className="open-main-icon" viewBox="0 0 12 12" aria-hidden="true">
            <path d="M5 2H2.5a.5.5 0 0 0-.5.5v7a.5.5 0 0 0 .5.5h7a.5.5 0 0 0 .5-.5V7M7 2h3v3M10 2 5.5 6.5" />
          </svg>
        </button>
        <span className={`bar-status-dot ${live ? state.status : "stopped"}`} aria-hidden="true" />
        <span className={layout.compact ? "visually-hidden" : "bar-title"} title={state.title}>
          {state.title}
        </span>
        <span className={layout.compact || routine ? "bar-status visually-hidden" : "bar-status"} role="status">
          {statusText}
        </span>
        {live && state.status === "recording" && (
          <span className="bar-level" role="meter" aria-label="Input level" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(level * 100)}>
            <span className="bar-level-fill" style={{ transform: layout.compact ? `scaleY(${level})` : `scaleX(${level})` }} />
          </span>
        )}
        {live && state.liveCaptionToggleVisible && (
          <button type="button" className="bar-button captions" aria-label="Captions" aria-pressed={captionOpen} onClick={toggleCaption}>
            {layout.compact ? "CC" : "Captions"}
          </button>
        )}
        {live && (
          <button type="button" className="bar-button stop" aria-label="Stop" onClick={stop}>
            <span className="stop-icon" aria-hidden="true" />
            {!layout.compact && "Stop"}
          </button>
        )}
      </div>
      {/* Beside the collapsed controls, on the side away from the window's anchored edge. */}
      {layout.compact && !routine && (
        <p className="bar-chip" title={statusText} aria-hidden="true">
          {live ? (problem ? "Not stopped" : STATUS_SHORT[state.status]) : PHASE_TEXT[phase]}
        </p>
      )}
      {captionOpen && !layout.compact && (
        <ol
          ref={bubblesList}
          className="bar-bubbles captions"
          aria-label="Live captions"
          aria-live="polite"
          style={{ "--caption-lines": captionLineCount(state.liveCaptionLineCount) } as CSSProperties}
        >
          {bubbles.length === 0 && <li className="bar-bubble muted">Captions appear here as people speak.</li>}
          {bubbles.map((bubble) => (
            <li key={bubble.id} className={bubble.isSelf ? "bar-bubble self" : "bar-bubble"}>
              {bubble.speakerLabel && <span className="bar-speaker">{bubble.speakerLabel}</span>} {bubble.text}
            </li>
          ))}
        </ol>
      )}
    </main>
  );
}
