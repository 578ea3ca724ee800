// The main window's side of the floating bar: while a recording runs and the bar is enabled, its
// state goes to the bar; when the recording ends (or the bar is switched off) the bar is hidden.

import { useEffect, useMemo, useRef, useState } from "react";
import { windowsCommands } from "../bindings";
import { useCapture } from "../capture/controller";
import { execute } from "../data/db";
import { member, useSettings } from "../data/settings";
import { FloatingBarSender } from "./sender";
import { barState, bubblesFrom } from "./state";

function currentScheme(): "light" | "dark" {
  return document.documentElement.dataset.theme === "dark" ? "dark" : "light";
}

export function FloatingBarFollower() {
  const view = useCapture();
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
    execute<{ title: string }>("SELECT title FROM sessions WHERE id = ?", [sessionId]).then(
      ([row]) => active && setTitle(row?.title ?? ""),
      () => undefined,
    );
    return () => {
      active = false;
    };
  }, [sessionId]);
  const bubbles = useMemo(() => bubblesFrom(view.segments), [view.segments]);
  const document = settings.status === "ready" ? settings.document : null;
  const enabled = document !== null && member<boolean>(document, "general", "floating_bar_enabled") !== false;
  const showing = enabled && sessionId !== null && (view.phase === "recording" || view.phase === "finalizing");
  useEffect(() => {
    if (showing && document && sessionId) void sender.current!.send(sessionId, barState(view, title, document, currentScheme(), bubbles));
    else void sender.current!.hide();
  }, [showing, view, title, document, sessionId, bubbles]);
  return null;
}
