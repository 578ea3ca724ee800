import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { boundedTitleEdit, SHOWN_TITLE_CHARACTERS, sessionPageQuery, sessionTitle, shortTitle, shownDate, type SessionCursor } from "./sessions";

describe("shown titles", () => {
  const n = SHOWN_TITLE_CHARACTERS;
  const smile = "\u{1F600}";
  it.each([
    ["at the bound", "a".repeat(n), "a".repeat(n)],
    ["one past it", "a".repeat(n + 1), "a".repeat(n) + "…"],
    ["a huge one", "b".repeat(5_000_000), "b".repeat(n) + "…"],
    ["astral characters at the bound, counted once each", smile.repeat(n), smile.repeat(n)],
    ["astral characters past it, never split", "a" + smile.repeat(n), "a" + smile.repeat(n - 1) + "…"],
  ])("keeps a title %s to its bound", (_, title, shown) => {
    expect(shortTitle(title)).toBe(shown);
  });

  it("names blank titles and shortens the rest in lists", () => {
    expect(sessionTitle(" \n")).toBe("Untitled session");
    expect(sessionTitle("c".repeat(n + 9))).toBe("c".repeat(n) + "…");
  });
});

describe("the title field's bound", () => {
  const n = SHOWN_TITLE_CHARACTERS;
  const smile = "\u{1F600}";
  it.each([
    ["typed within the bound", "a".repeat(n - 1), "a".repeat(n), { title: "a".repeat(n), cut: false }],
    ["typed at the end past it", "a".repeat(n), "a".repeat(n) + "b", { title: "a".repeat(n), cut: true, caret: n }],
    ["pasted in the middle past it", "ab".repeat(n / 2 - 2), "a" + "X".repeat(10) + "b" + "ab".repeat(n / 2 - 3), { title: "a" + "XXXX" + "b" + "ab".repeat(n / 2 - 3), cut: true, caret: 5 }],
    ["astral characters pasted, never split", "a".repeat(n - 2), "a".repeat(n - 2) + smile.repeat(3), { title: "a".repeat(n - 2) + smile.repeat(2), cut: true, caret: n - 2 + 4 }],
    ["a huge paste into an empty title", "", "p".repeat(5_000_000), { title: "p".repeat(n), cut: true, caret: n }],
    ["typed into a title shown shortened", "c".repeat(n) + "…", "d" + "c".repeat(n) + "…", { title: "d" + "c".repeat(n - 1), cut: true, caret: n }],
  ])("keeps the text %s", (_, previous, next, expected) => {
    expect(boundedTitleEdit(previous, next)).toMatchObject(expected);
  });
});

describe("the session list's order", () => {
  const SCHEMA = `CREATE TABLE sessions (id TEXT PRIMARY KEY NOT NULL, title TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL,
    started_at TEXT, ended_at TEXT, deleted_at TEXT);`;
  // Made in this order (created_at), dated by when each meeting took place (started_at).
  const SESSIONS: [id: string, createdAt: string, startedAt: string | null][] = [
    ["today-early", "2026-12-29T17:10:00.000Z", "2026-12-29T17:10:00.000Z"],
    ["imported", "2026-12-29T17:11:00.000Z", "2025-11-03T09:29:00.000Z"],
    ["today-late", "2026-12-29T17:12:00.000Z", "2026-12-29T17:12:00.000Z"],
    ["undated", "2026-06-01T08:00:00.000Z", ""],
    ["legacy-null", "2024-01-01T08:00:00.000Z", null],
  ];
  /** The rows a page of the list answers, in its order (sqlite3's JSON mode). */
  function page(cursor: SessionCursor): { id: string; started_at: string | null; created_at: string }[] {
    const { sql, params } = sessionPageQuery(cursor);
    let at = 0;
    const bound = sql.replace(/\?/g, () => {
      const value = params[at++];
      return typeof value === "number" ? String(value) : `'${String(value)}'`;
    });
    const inserts = SESSIONS.map(([id, created, started]) => `INSERT INTO sessions (id, created_at, started_at) VALUES ('${id}', '${created}', ${started === null ? "NULL" : `'${started}'`});`);
    const out = execFileSync("sqlite3", [":memory:"], { input: [SCHEMA, ...inserts, ".mode json", `${bound};`].join("\n"), encoding: "utf8" });
    return out.trim() === "" ? [] : JSON.parse(out);
  }

  it("lists the newest meeting first by the date each row shows, not by when the row was made", () => {
    const rows = page(null);
    expect(rows.map((row) => row.id)).toEqual(["today-late", "today-early", "undated", "imported", "legacy-null"]);
    const dates = rows.map(shownDate);
    expect([...dates].sort().reverse()).toEqual(dates);
  });

  it("goes on after a row in the same order", () => {
    const first = page(null);
    const after = (id: string) => {
      const row = first.find((r) => r.id === id)!;
      return page({ shownAt: shownDate(row), id }).map((r) => r.id);
    };
    expect(after("today-early")).toEqual(["undated", "imported", "legacy-null"]);
    expect(after("imported")).toEqual(["legacy-null"]);
  });
});
