import { execFileSync } from "node:child_process";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";

const { listed } = vi.hoisted(() => ({ listed: { rows: [] as Record<string, unknown>[] } }));

vi.mock("../data/db", async (original) => ({ ...(await original<typeof import("../data/db")>()), useLiveQuery: () => ({ status: "ready", rows: listed.rows }) }));
vi.mock("../account/account", async (original) => ({ ...(await original<typeof import("../account/account")>()), useAccount: () => ({ status: "signed-in" }) }));
vi.mock("./refresh", async (original) => ({ ...(await original<typeof import("./refresh")>()), useCalendarRefresh: () => ({ refreshing: false, problem: null }) }));

const { CALENDAR_EVENTS_SQL, CalendarPage } = await import("./CalendarPage");
const { eventSessionSql } = await import("./events");

// The columns of `events`, `calendars` and `sessions` the page's query reads.
const SCHEMA = `CREATE TABLE calendars (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', color TEXT NOT NULL DEFAULT '', enabled INTEGER NOT NULL DEFAULT 1, deleted_at TEXT);
CREATE TABLE events (id TEXT PRIMARY KEY, calendar_id TEXT NOT NULL, title TEXT NOT NULL DEFAULT '', started_at TEXT NOT NULL, ended_at TEXT NOT NULL DEFAULT '',
  location TEXT NOT NULL DEFAULT '', meeting_link TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '', is_all_day INTEGER NOT NULL DEFAULT 0,
  provider TEXT NOT NULL DEFAULT 'google', participants_json TEXT, deleted_at TEXT);
CREATE TABLE sessions (id TEXT PRIMARY KEY, event_id TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, deleted_at TEXT);
INSERT INTO calendars (id) VALUES ('cal');`;

/** `sql` over the schema and `inserts` through sqlite3, its rows in JSON. */
function query(sql: string, params: string[], inserts: string[]): Record<string, unknown>[] {
  let bound = sql;
  for (const param of params) bound = bound.replace("?", `'${param}'`);
  const out = execFileSync("sqlite3", [":memory:"], { input: [SCHEMA, ...inserts, ".mode json", `${bound};`].join("\n"), encoding: "utf8" });
  return out.trim() === "" ? [] : (JSON.parse(out) as Record<string, unknown>[]);
}

describe("the calendar page's events", () => {
  const session = (id: string, event: string, createdAt: string, deleted = false) =>
    `INSERT INTO sessions VALUES ('${id}', '${event}', '${createdAt}', ${deleted ? "'2026-03-02T00:00:00Z'" : "NULL"});`;

  it("carry the session each opens: the newest live one, none while it has none", () => {
    const inserts = ["a", "b", "c"].map((id) => `INSERT INTO events (id, calendar_id, started_at) VALUES ('${id}', 'cal', '2026-03-05T10:00:00Z');`);
    inserts.push(
      session("a-old", "a", "2026-03-01T09:00:00Z"),
      session("a-new", "a", "2026-03-01T10:00:00Z"),
      session("a-deleted", "a", "2026-03-01T11:00:00Z", true),
      session("c-deleted", "c", "2026-03-01T11:00:00Z", true),
    );
    const sessions = query(CALENDAR_EVENTS_SQL, ["2026-03-04T00:00:00Z", "2026-03-20T00:00:00Z"], inserts).map((row) => [row.id, row.session_id]);
    expect(sessions.sort()).toEqual([["a", "a-new"], ["b", null], ["c", null]]);
    // The session the event's title opens is the same one.
    expect(query(eventSessionSql("?"), ["a"], inserts)).toEqual([{ id: "a-new" }]);
  });

  it("offer Suggest contacts where the event has a session and attendees", () => {
    const soon = new Date(Date.now() + 3_600_000).toISOString();
    const attendees = JSON.stringify([{ name: "Bo Park", email: "bo@velbrook.com", status: "accepted", role: "required" }]);
    const event = (id: string, title: string, sessionId: string | null, participants: string | null) => ({
      id, calendar_id: "cal", calendar_name: "Team", calendar_color: "#0b8043", title, started_at: soon, ended_at: soon, location: "", meeting_link: "",
      description: "", is_all_day: 0, provider: "google", participants_json: participants, session_id: sessionId,
    });
    listed.rows = [
      event("with", "Vendor review", "s1", attendees),
      event("no-session", "Planning", null, attendees),
      event("no-attendees", "Focus time", "s2", "[]"),
    ];
    const rows = renderToStaticMarkup(createElement(CalendarPage)).split('<li class="calendar-event').slice(1);
    expect(rows.map((row) => [/calendar-event-title">([^<]*)</.exec(row)?.[1], row.includes(">Suggest contacts</button>")]).sort()).toEqual([
      ["Focus time", false],
      ["Planning", false],
      ["Vendor review", true],
    ]);
  });
});
