// Every window follows the main window's visibility for the app lock: hidden while the lock is on,
// every window locks; the main window shown again asks for the unlock.

import { useEffect } from "react";
import { windowsEvents } from "../bindings";
import { useSettings } from "../data/settings";
import { appLock, setLockDocument } from "./shared";

export function LockFollower({ asksOnShow }: { asksOnShow: boolean }) {
  const [settings] = useSettings();
  useEffect(() => {
    if (settings.status === "ready") setLockDocument(settings.document);
  }, [settings]);
  useEffect(
    () =>
      windowsEvents.visibilityEvent((event) => {
        if (event.payload.window.type !== "main") return;
        // A note window locks with the app; it opens again by its own Unlock.
        if (event.payload.visible && !asksOnShow) return;
        void appLock().mainWindowVisibility(event.payload.visible);
      }),
    [asksOnShow],
  );
  return null;
}
