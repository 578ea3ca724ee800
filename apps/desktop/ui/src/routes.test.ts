import { afterEach, describe, expect, it, vi } from "vitest";
import { followHostNavigation, HOST_NAVIGATE, navigate, routeFor, WINDOWS_NAVIGATE } from "./routes";

describe("routeFor", () => {
  it.each([
    ["/app", { page: "main", tag: null }],
    ["/app/", { page: "main", tag: null }],
    ["/app?tag=t%201", { page: "main", tag: "t 1" }],
    ["/app/composer", { page: "composer" }],
    ["/app/floating-bar", { page: "floating-bar" }],
    ["/app/note/n1", { page: "note", noteId: "n1" }],
    // Note ids are form-urlencoded by the window manager.
    ["/app/note/a+b%2Fc", { page: "note", noteId: "a b/c" }],
    ["/app/note/%C3%BC", { page: "note", noteId: "ü" }],
    ["/app/note/note-1", { page: "note", noteId: "note-1" }],
    ["/app/note/", { page: "not-found", path: "/app/note/" }],
    ["/app/note/a/b", { page: "not-found", path: "/app/note/a/b" }],
    ["/app/note/%E0%A4%A", { page: "not-found", path: "/app/note/%E0%A4%A" }],
    ["/app/Composer", { page: "not-found", path: "/app/Composer" }],
    ["/", { page: "not-found", path: "/" }],
    ["/app/session/s%201", { page: "session", sessionId: "s 1" }],
    ["/app/session/", { page: "not-found", path: "/app/session/" }],
    ["/app/person/h%201", { page: "person", personId: "h 1" }],
    ["/app/person/", { page: "not-found", path: "/app/person/" }],
    ["/app/organization/o1", { page: "organization", organizationId: "o1" }],
    ["/app/folder?path=Work%2FQ3%20plans", { page: "folder", path: "Work/Q3 plans" }],
    ["/app/folder", { page: "not-found", path: "/app/folder" }],
    ["/app/search", { page: "search", query: "" }],
    ["/app/search?q=road%20map&types=session", { page: "search", query: "q=road+map&types=session" }],
    ["/app/settings", { page: "settings", tab: null }],
    ["/app/onboarding", { page: "onboarding" }],
    ["/app/settings?tab=transcription", { page: "settings", tab: "transcription" }],
    ["/app/new", { page: "new", record: false }],
    ["/app/new?record=true", { page: "new", record: true }],
    ["/app/new?record=false", { page: "new", record: false }],
    ["/app/new?calendarEventId=e%201&record=true", { page: "new", record: true, calendarEventId: "e 1" }],
  ])("%s", (location, route) => {
    const [path, search] = location.split("?");
    expect(routeFor(path!, search ? `?${search}` : "")).toEqual(route);
  });
});

describe("followHostNavigation", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("moves the page to the path the back end sends, and nowhere else", () => {
    const pushed: string[] = [];
    vi.stubGlobal("history", { pushState: (_s: unknown, _t: string, url: string) => pushed.push(url) });
    vi.stubGlobal("window", { dispatchEvent: () => true, location: { pathname: "/app" }, scrollTo: () => undefined });
    const handlers = new Map<string, (event: { event: string; payload: unknown }) => void>();
    const unlisten = followHostNavigation((event, h) => {
      handlers.set(event, h as (event: { event: string; payload: unknown }) => void);
      return () => {};
    });
    for (const url of ["/app/settings?tab=x#top", "https://elsewhere.example/", "//elsewhere.example/", 3, undefined])
      handlers.get(HOST_NAVIGATE)!({ event: HOST_NAVIGATE, payload: { url } });
    for (const payload of [
      { path: "/app/new", search: { record: true } },
      { path: "/app/settings", search: null },
      { path: "https://elsewhere.example/" },
      null,
    ])
      handlers.get(WINDOWS_NAVIGATE)!({ event: WINDOWS_NAVIGATE, payload });
    expect(pushed).toEqual(["/app/settings?tab=x#top", "/app/new?record=true", "/app/settings"]);
    unlisten();
  });
});

describe("navigate", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("opens another page at its top and keeps the place within the same page", () => {
    const location = { pathname: "/app", search: "" };
    const move = (_s: unknown, _t: string, url: string) => {
      const [pathname = "", search = ""] = url.split("?");
      Object.assign(location, { pathname, search: search && `?${search}` });
    };
    vi.stubGlobal("history", { pushState: move, replaceState: move });
    const scrolled: string[] = [];
    vi.stubGlobal("window", { dispatchEvent: () => true, location, scrollTo: () => scrolled.push(location.pathname) });
    navigate("/app/session/s1");
    navigate("/app/search?q=a");
    navigate("/app/search?q=ab", { replace: true });
    navigate("/app/session/s2", { replace: true });
    navigate("/app/session/s2");
    expect(scrolled).toEqual(["/app/session/s1", "/app/search", "/app/session/s2"]);
  });
});
