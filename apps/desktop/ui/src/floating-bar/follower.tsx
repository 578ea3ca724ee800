// The main window's side of the floating bar: while a recording runs and the bar is enabled (and no
// dictation has the bar), its state goes to the bar; when the recording ends (or the bar is switched off, or its Stop was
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
import { barState, bubblesFrom } from "./state";
import { useDictation } from "../dictation/DictationFollower";
import { useAppLock } from "../lock/shared";

function currentScheme(): "light" | "dark" {
  return document.documentElement.dataset.theme === "dark" ? "dark" : "light";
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
  const bubbles = useMemo(() => bubblesFrom(view.segments), [view.segments]);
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
  return null;
}
