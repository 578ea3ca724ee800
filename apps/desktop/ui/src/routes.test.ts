import { afterEach, describe, expect, it, vi } from "vitest";
import { followHostNavigation, HOST_NAVIGATE, routeFor } from "./routes";

describe("routeFor", () => {
  it.each([
    ["/app", { page: "main" }],
    ["/app/", { page: "main" }],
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
  ])("%s", (path, route) => {
    expect(routeFor(path)).toEqual(route);
  });
});

describe("followHostNavigation", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("moves the page to the path the back end sends, and nowhere else", () => {
    const pushed: string[] = [];
    vi.stubGlobal("history", { pushState: (_s: unknown, _t: string, url: string) => pushed.push(url) });
    vi.stubGlobal("window", { dispatchEvent: () => true });
    let handler: ((event: { event: string; payload: { url?: unknown } }) => void) | undefined;
    const unlisten = followHostNavigation((event, h) => {
      expect(event).toBe(HOST_NAVIGATE);
      handler = h as typeof handler;
      return () => {};
    });
    for (const url of ["/app/settings?tab=x#top", "https://elsewhere.example/", "//elsewhere.example/", 3, undefined])
      handler!({ event: HOST_NAVIGATE, payload: { url } });
    expect(pushed).toEqual(["/app/settings?tab=x#top"]);
    unlisten();
  });
});
