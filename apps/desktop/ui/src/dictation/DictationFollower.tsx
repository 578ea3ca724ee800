// The main window's side of dictation: while Settings > Dictation is on, the shortcut is registered
// and its events drive the controller; off (and at exit) it is cleared. The floating bar's dictation
// actions arrive here too.

import { useEffect, useSyncExternalStore } from "react";
import { shortcutEvents, windowsEvents } from "../bindings";
import { exitFlush } from "../app-exit";
import { useSettings } from "../data/settings";
import { dictationController, setDictationDocument } from "./shared";
import { dictationSettings } from "./setup";
import type { DictationController, DictationView } from "./controller";
import { clearDictationShortcut, configureDictationShortcut } from "./shortcut";

export function useDictation(controller: DictationController = dictationController()): DictationView {
  return useSyncExternalStore(controller.subscribe, () => controller.state);
}

export function DictationFollower() {
  const [settings] = useSettings();
  const document = settings.status === "ready" ? settings.document : null;
  const wanted = document ? dictationSettings(document) : null;
  const enabled = wanted?.enabled ?? false;
  const shortcut = enabled ? wanted!.shortcut : null;
  const ready = document !== null;

  useEffect(() => {
    if (!document) return;
    setDictationDocument(document);
    dictationController().setHandsFree(dictationSettings(document).handsFree);
  }, [document]);

  useEffect(() => {
    if (!ready) return;
    configureDictationShortcut(shortcut).catch((reason: unknown) => console.warn("The dictation shortcut was not registered", reason));
  }, [shortcut, ready]);

  useEffect(() => {
    if (!enabled) return;
    const controller = dictationController();
    const unlisten = shortcutEvents.shortcutEvent((event) => {
      if (event.payload.type === "pressed") controller.press();
      else if (event.payload.type === "released") controller.release();
      else controller.cancel();
    });
    const unlistenBar = windowsEvents.floatingBarDictationAction((event) => controller.barAction(event.payload.sessionId, event.payload.action));
    // The shortcut is the desktop's until cleared: give it back at exit.
    const unhook = exitFlush.registerFlushHook(() => clearDictationShortcut().catch(() => undefined));
    return () => {
      unlisten();
      unlistenBar();
      unhook();
      controller.cancel();
    };
  }, [enabled]);
  return null;
}
