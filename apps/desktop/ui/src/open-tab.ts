// The window manager's "open-tab" event (the tray's "Start a new meeting" and "Settings", the changelog
// after an update, the onboarding): the tabs
// this front end has are pages, so a tab opens as the page that shows it. Other tabs are ignored.

import { listen as bridgeListen, type EventHandler, type UnlistenFn } from "./bridge";
import { changelogPath, navigate, sessionPath } from "./routes";

export const WINDOWS_OPEN_TAB = "plugin:windows:open-tab";

type Listen = (event: string, handler: EventHandler<unknown>) => UnlistenFn;

/** The path of the page that shows the tab of an "open-tab" payload, or null. */
export function openTabPath(payload: unknown): string | null {
  const tab = (payload as { tab?: unknown } | null)?.tab;
  if (typeof tab !== "object" || tab === null) return null;
  const { type, id, state } = tab as { type?: unknown; id?: unknown; state?: unknown };
  const fields = typeof state === "object" && state !== null ? (state as Record<string, unknown>) : {};
  if (type === "sessions" && typeof id === "string" && id !== "") {
    if (id !== "new") return sessionPath(id);
    return fields.autoStart === true ? "/app/new?record=true" : "/app/new";
  }
  if (type === "changelog") {
    const previous = typeof fields.previous === "string" ? fields.previous : "";
    return typeof fields.current === "string" && fields.current !== "" ? changelogPath(previous, fields.current) : null;
  }
  if (type === "onboarding") return "/app/onboarding";
  if (type === "settings") {
    return typeof fields.tab === "string" && fields.tab !== "" ? `/app/settings?tab=${encodeURIComponent(fields.tab)}` : "/app/settings";
  }
  return null;
}

export function followOpenTab(listen: Listen = bridgeListen as Listen): UnlistenFn {
  return listen(WINDOWS_OPEN_TAB, (event) => {
    const path = openTabPath(event.payload);
    if (path !== null) navigate(path);
  });
}
