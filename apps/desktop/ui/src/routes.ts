// The window routes the back end loads, and a small history-based router over them.

import { useSyncExternalStore } from "react";
import { listen as bridgeListen, type EventHandler, type UnlistenFn } from "./bridge";

export type Route =
  | { page: "main"; tag: string | null }
  | { page: "settings"; tab: string | null }
  | { page: "templates" }
  | { page: "chat"; conversationId: string | null }
  | { page: "calendar" }
  | { page: "tasks"; search: string }
  | { page: "github-issue"; search: string }
  | { page: "new"; record: boolean; calendarEventId?: string }
  | { page: "session"; sessionId: string }
  | { page: "composer" }
  | { page: "note"; noteId: string }
  | { page: "search"; query: string }
  | { page: "person"; personId: string }
  | { page: "organization"; organizationId: string }
  | { page: "folder"; path: string }
  | { page: "changelog"; previous: string; current: string }
  | { page: "floating-bar" }
  | { page: "sync-conflicts" }
  | { page: "onboarding" }
  | { page: "instruction"; type: string; url: string }
  | { page: "not-found"; path: string };

const NOTE_PREFIX = "/app/note/";
const SESSION_PREFIX = "/app/session/";
const PERSON_PREFIX = "/app/person/";
const ORGANIZATION_PREFIX = "/app/organization/";

/** Note ids arrive form-urlencoded: "+" for a space, "%XX" for every other byte outside [A-Za-z0-9*-._]. */
function decodeNoteId(encoded: string): string | null {
  if (encoded === "" || encoded.includes("/")) return null;
  try {
    return decodeURIComponent(encoded.replaceAll("+", " "));
  } catch {
    return null;
  }
}

/** The session list showing only the sessions with one tag. */
export function tagPath(tagId: string): string {
  return `/app?tag=${encodeURIComponent(tagId)}`;
}

/** The page of a folder of the library, by its folder path. */
export function folderPagePath(path: string): string {
  return `/app/folder?path=${encodeURIComponent(path)}`;
}

/** The page that says which version Brevanto was updated from and to. */
export function changelogPath(previous: string, current: string): string {
  return `/app/changelog?previous=${encodeURIComponent(previous)}&current=${encodeURIComponent(current)}`;
}

/** The chat page, showing one conversation when given. */
export function chatPath(conversationId: string | null): string {
  return conversationId === null ? "/app/chat" : `/app/chat?id=${encodeURIComponent(conversationId)}`;
}

/** The path of a session's page in the main window. */
export function sessionPath(sessionId: string): string {
  return SESSION_PREFIX + encodeURIComponent(sessionId);
}

/** The path of a person's page. */
export function personPath(personId: string): string {
  return PERSON_PREFIX + encodeURIComponent(personId);
}

/** The path of an organisation's page. */
export function organizationPath(organizationId: string): string {
  return ORGANIZATION_PREFIX + encodeURIComponent(organizationId);
}

export function routeFor(pathname: string, search = ""): Route {
  const path = pathname.length > 1 ? pathname.replace(/\/+$/, "") : pathname;
  const query = new URLSearchParams(search);
  switch (path) {
    case "/app":
      return { page: "main", tag: query.get("tag") || null };
    case "/app/settings":
      return { page: "settings", tab: query.get("tab") };
    case "/app/templates":
      return { page: "templates" };
    case "/app/chat":
      return { page: "chat", conversationId: query.get("id") || null };
    case "/app/calendar":
      return { page: "calendar" };
    case "/app/tasks":
      return { page: "tasks", search: query.toString() };
    case "/app/tasks/github":
      return { page: "github-issue", search: query.toString() };
    case "/app/search":
      return { page: "search", query: query.toString() };
    case "/app/new": {
      const calendarEventId = query.get("calendarEventId");
      const record = query.has("record") && query.get("record") !== "false";
      return calendarEventId ? { page: "new", record, calendarEventId } : { page: "new", record };
    }
    case "/app/folder": {
      const folder = query.get("path");
      return folder ? { page: "folder", path: folder } : { page: "not-found", path: pathname };
    }
    case "/app/changelog":
      return { page: "changelog", previous: query.get("previous") ?? "", current: query.get("current") ?? "" };
    case "/app/composer":
      return { page: "composer" };
    case "/app/floating-bar":
      return { page: "floating-bar" };
    case "/app/sync-conflicts":
      return { page: "sync-conflicts" };
    case "/app/onboarding":
      return { page: "onboarding" };
    case "/app/instruction":
      return { page: "instruction", type: query.get("type") ?? "", url: query.get("url") ?? "" };
  }
  for (const [prefix, page] of [
    [NOTE_PREFIX, "note"],
    [SESSION_PREFIX, "session"],
    [PERSON_PREFIX, "person"],
    [ORGANIZATION_PREFIX, "organization"],
  ] as const) {
    if (!path.startsWith(prefix)) continue;
    const id = decodeNoteId(path.slice(prefix.length));
    if (id === null) break;
    switch (page) {
      case "note":
        return { page, noteId: id };
      case "session":
        return { page, sessionId: id };
      case "person":
        return { page, personId: id };
      case "organization":
        return { page, organizationId: id };
    }
  }
  return { page: "not-found", path: pathname };
}

const ROUTE_CHANGED = "brevanto:route-changed";

/** Moves this window to another route without reloading the page. */
export function navigate(path: string, options: { replace?: boolean } = {}): void {
  const before = window.location.pathname;
  if (options.replace) history.replaceState(null, "", path);
  else history.pushState(null, "", path);
  // Another page opens at its top, not where the page before it was scrolled to.
  if (window.location.pathname !== before) window.scrollTo(0, 0);
  window.dispatchEvent(new Event(ROUTE_CHANGED));
}

export const HOST_NAVIGATE = "host://navigate";
/** The window manager's request to route this window: {"path", "search"}. */
export const WINDOWS_NAVIGATE = "plugin:windows:navigate";

type Listen = (event: string, handler: EventHandler<unknown>) => UnlistenFn;

/** An app path of this origin, or null for anything else. */
function appPath(url: unknown): string | null {
  return typeof url === "string" && url.startsWith("/") && !url.startsWith("//") ? url : null;
}

/** The path and query of a "navigate" payload; search values that are not text are written as JSON. */
export function navigatePath(payload: unknown): string | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { path, search } = payload as { path?: unknown; search?: unknown };
  const target = appPath(path);
  if (target === null) return null;
  if (typeof search !== "object" || search === null) return target;
  const query = new URLSearchParams();
  for (const [key, value] of Object.entries(search)) query.set(key, typeof value === "string" ? value : JSON.stringify(value));
  const text = query.toString();
  return text === "" ? target : `${target}?${text}`;
}

/**
 * Follows the back end when it moves this window to another path of the app: "host://navigate" with
 * {"url": "<path>"} (the headless transport, where the page is not reloaded) and the window
 * manager's "navigate" event. Anything but a path of this origin is ignored.
 */
export function followHostNavigation(listen: Listen = bridgeListen as Listen): UnlistenFn {
  const stopHost = listen(HOST_NAVIGATE, (event) => {
    const url = appPath((event.payload as { url?: unknown } | undefined)?.url);
    if (url !== null) navigate(url);
  });
  const stopWindows = listen(WINDOWS_NAVIGATE, (event) => {
    const path = navigatePath(event.payload);
    if (path !== null) navigate(path);
  });
  return () => {
    stopHost();
    stopWindows();
  };
}

function subscribe(onChange: () => void): () => void {
  window.addEventListener("popstate", onChange);
  window.addEventListener(ROUTE_CHANGED, onChange);
  return () => {
    window.removeEventListener("popstate", onChange);
    window.removeEventListener(ROUTE_CHANGED, onChange);
  };
}

export function useRoute(): Route {
  const location = useSyncExternalStore(subscribe, () => window.location.pathname + window.location.search);
  const queryAt = location.indexOf("?");
  return queryAt < 0 ? routeFor(location) : routeFor(location.slice(0, queryAt), location.slice(queryAt));
}
