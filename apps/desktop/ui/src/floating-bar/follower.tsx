// The main window's side of the floating bar: while a recording runs and the bar is enabled (and no
// dictation has the bar), its state goes to the bar, its captions' speakers named as the session's
// transcript names them; when the recording ends (or the bar is switched off, or its Stop was
// pressed) the bar is hidden. The bar's Stop, settings changes and "Open Brevanto" arrive here as its
// events.

import { useEffect, useMemo, useRef, useState } from "react";
import { windowsCommands, windowsEvents } from "../bindings";
import { captureController, useCapture } from "../capture/controller";
import { execute } from "../data/db";
import { shortTitle, shownTitleSql } from "../data/sessions";
import { member, saveSection, useSettings } from "../data/settings";
import { barRequestHandlers } from "./requests";
import { FloatingBarSender } from "./sender";
import { barState, bubblesFrom, speakerLabels, type SpeakerLabels } from "./state";
import { useSpeakerTurns } from "../speakers/use-speaker-turns";
import { useDictation } from "../dictation/DictationFollower";
import { useAppLock } from "../lock/shared";

function currentScheme(): "light" | "dark" {
  return document.documentElement.dataset.theme === "dark" ? "dark" : "light";
}

const NO_LABELS: SpeakerLabels = new Map();

/**
 * Reads the session's transcript by speaker while the bar is shown, and gives what it calls each
 * speaker whenever that changed (not at each render: the bubbles are sent again when they change).
 */
function TranscriptSpeakers({ sessionId, onLabels }: { sessionId: string; onLabels: (labels: SpeakerLabels) => void }) {
  const { rendered } = useSpeakerTurns(sessionId);
  const given = useRef<string | null>(null);
  useEffect(() => {
    if (rendered.status !== "ready") return;
    const labels = speakerLabels(rendered.segments);
    const key = JSON.stringify([...labels]);
    if (key === given.current) return;
    given.current = key;
    onLabels(labels);
  }, [rendered, onLabels]);
  return null;
}

export function FloatingBarFollower() {
  const view = useCapture();
  // A dictation has the bar while it shows one.
  const dictationShown = useDictation().panel !== null;
  const locked = useAppLock().locked;
  const [settings] = useSettings();
  const sender = useRef<FloatingBarSender | null>(null);
  sender.current ??= new FloatingBarSender(
    {
      update: windowsCommands.floatingBarUpdate,
      updateAmplitude: windowsCommands.floatingBarUpdateAmplitude,
      show: windowsCommands.floatingBarShow,
      hide: windowsCommands.floatingBarHide,
    },
    (reason) => console.warn("The floating bar was not updated", reason),
  );
  const [title, setTitle] = useState("");
  const sessionId = view.sessionId;
  useEffect(() => {
    if (!sessionId) return;
    let active = true;
    execute<{ title: string }>(`SELECT ${shownTitleSql()} AS title FROM sessions WHERE id = ?`, [sessionId]).then(
      ([row]) => active && setTitle(shortTitle(row?.title ?? "")),
      () => undefined,
    );
    return () => {
      active = false;
    };
  }, [sessionId]);
  const [labels, setLabels] = useState<{ sessionId: string; labels: SpeakerLabels } | null>(null);
  const labelsOf = useMemo(() => (sessionId ? (found: SpeakerLabels) => setLabels({ sessionId, labels: found }) : null), [sessionId]);
  const shownLabels = labels && labels.sessionId === sessionId ? labels.labels : NO_LABELS;
  const bubbles = useMemo(() => bubblesFrom(view.segments, shownLabels), [view.segments, shownLabels]);
  const document = settings.status === "ready" ? settings.document : null;
  const enabled = document !== null && member<boolean>(document, "general", "floating_bar_enabled") !== false;
  // The session whose bar the bar's own Stop took away; it stays away until the recording is over.
  const [cleared, setCleared] = useState<string | null>(null);
  useEffect(() => {
    if (view.phase === "idle") setCleared(null);
  }, [view.phase]);
  const showing =
    enabled && !dictationShown && sessionId !== null && cleared !== sessionId && (view.phase === "recording" || view.phase === "finalizing");
  const latest = useRef({ enabled, phase: view.phase, sessionId, dictationShown });
  latest.current = { enabled, phase: view.phase, sessionId, dictationShown };
  useEffect(() => {
    const handlers = barRequestHandlers({
      current: () => ({
        barEnabled: latest.current.enabled,
        dictationShown: latest.current.dictationShown,
        captureActive: latest.current.phase === "recording",
      }),
      clearBar: () => setCleared(latest.current.sessionId),
      stopCapture: () => captureController().stop(),
      saveGeneral: (changes) => saveSection("general", changes),
      warn: (message, reason) => console.warn(message, reason),
    });
    const unlisten = [
      windowsEvents.floatingBarStop(() => void handlers.stop()),
      windowsEvents.floatingBarSettingsChange((event) => void handlers.settingsChange(event.payload)),
      windowsEvents.floatingBarOpenMain(() =>
        windowsCommands.windowShow({ type: "main" }).catch((reason: unknown) => console.warn("The main window could not be shown", reason)),
      ),
    ];
    return () => unlisten.forEach((stop) => stop());
  }, []);
  useEffect(() => {
    if (showing && document && sessionId) void sender.current!.send(sessionId, barState(view, title, document, currentScheme(), bubbles, locked));
    else void sender.current!.hide();
  }, [showing, view, title, document, sessionId, bubbles, locked]);
  return showing && sessionId && labelsOf ? <TranscriptSpeakers sessionId={sessionId} onLabels={labelsOf} /> : null;
}
