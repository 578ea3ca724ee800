// The window manager's "open-tab" event (the tray's "Start a new meeting" and "Settings", the changelog
// after an update, the onboarding): the tabs this front end has are pages, so a tab opens as the page
// that shows it. People and organisations have no list page: a contacts tab (or a person's or
// organisation's tab without an id) opens the search page asking for those two kinds. Kinds without a
// page of their own (extensions, an extension, an edit request) open the session list; an empty tab and
// anything unreadable are ignored.

import { listen as bridgeListen, type EventHandler, type UnlistenFn } from "./bridge";
import { changelogPath, folderPagePath, navigate, organizationPath, personPath, sessionPath } from "./routes";
import { searchPath } from "./search/state";

export const WINDOWS_OPEN_TAB = "plugin:windows:open-tab";

/** The search page asking for people and organisations, the closest this front end has to a contacts list. */
const CONTACTS_PATH = searchPath({ q: "", types: ["human", "organization"], from: "", to: "" });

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
  const named = typeof id === "string" && id !== "" ? id : null;
  switch (type) {
    case "onboarding":
      return "/app/onboarding";
    case "calendar":
      return "/app/calendar";
    case "templates":
      return "/app/templates";
    case "folders":
      return named === null ? "/app" : folderPagePath(named);
    case "humans":
      return named === null ? CONTACTS_PATH : personPath(named);
    case "organizations":
      return named === null ? CONTACTS_PATH : organizationPath(named);
    case "contacts": {
      const selected = fields.selected as { type?: unknown; id?: unknown } | null | undefined;
      const selectedId = typeof selected?.id === "string" && selected.id !== "" ? selected.id : null;
      if (selectedId !== null && selected?.type === "person") return personPath(selectedId);
      if (selectedId !== null && selected?.type === "organization") return organizationPath(selectedId);
      return CONTACTS_PATH;
    }
    case "extensions":
    case "extension":
    case "edit":
      return "/app";
  }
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
