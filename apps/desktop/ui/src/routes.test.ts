import { describe, expect, it } from "vitest";
import { routeFor } from "./routes";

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
