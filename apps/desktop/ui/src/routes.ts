// The window routes the back end loads, and a small history-based router over them.

import { useSyncExternalStore } from "react";
import { listen as bridgeListen, type EventHandler, type UnlistenFn } from "./bridge";

export type Route =
  | { page: "main" }
  | { page: "composer" }
  | { page: "note"; noteId: string }
  | { page: "floating-bar" }
  | { page: "not-found"; path: string };

const NOTE_PREFIX = "/app/note/";

/** Note ids arrive form-urlencoded: "+" for a space, "%XX" for every other byte outside [A-Za-z0-9*-._]. */
function decodeNoteId(encoded: string): string | null {
  if (encoded === "" || encoded.includes("/")) return null;
  try {
    return decodeURIComponent(encoded.replaceAll("+", " "));
  } catch {
    return null;
  }
}

export function routeFor(pathname: string): Route {
  const path = pathname.length > 1 ? pathname.replace(/\/+$/, "") : pathname;
  switch (path) {
    case "/app":
      return { page: "main" };
    case "/app/composer":
      return { page: "composer" };
    case "/app/floating-bar":
      return { page: "floating-bar" };
  }
  if (path.startsWith(NOTE_PREFIX)) {
    const noteId = decodeNoteId(path.slice(NOTE_PREFIX.length));
    if (noteId !== null) return { page: "note", noteId };
  }
  return { page: "not-found", path: pathname };
}

const ROUTE_CHANGED = "brevanto:route-changed";

/** Moves this window to another route without reloading the page. */
export function navigate(path: string): void {
  history.pushState(null, "", path);
  window.dispatchEvent(new Event(ROUTE_CHANGED));
}

export const HOST_NAVIGATE = "host://navigate";

type Listen = (event: string, handler: EventHandler<{ url?: unknown }>) => UnlistenFn;

/**
 * Follows the back end when it moves this window to another path of the app ("host://navigate" with
 * {"url": "<path>"}, sent by the headless transport, where the page is not reloaded). Anything but a
 * path of this origin is ignored.
 */
export function followHostNavigation(listen: Listen = bridgeListen): UnlistenFn {
  return listen(HOST_NAVIGATE, (event) => {
    const url = event.payload?.url;
    if (typeof url === "string" && url.startsWith("/") && !url.startsWith("//")) navigate(url);
  });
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
  const pathname = useSyncExternalStore(subscribe, () => window.location.pathname);
  return routeFor(pathname);
}
