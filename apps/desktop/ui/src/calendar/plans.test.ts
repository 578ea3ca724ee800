import { execFileSync } from "node:child_process";
import { describe, expect, it, vi } from "vitest";
import type { CalendarEvent, CalendarListItem } from "../bindings";
import type { Statement } from "../data/db";
import { calendarsPlan, disabledEventsPlan, eventsPlan, refreshWindow, type CalendarRow } from "./plans";
import { refreshCalendarsOnce, type CalendarBridge } from "./refresh";

// The two tables as the schema makes them (migrations 2 and 7).
const SCHEMA = `
CREATE TABLE calendars (id TEXT PRIMARY KEY NOT NULL, tracking_id_calendar TEXT NOT NULL DEFAULT '', name TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 0, provider TEXT NOT NULL DEFAULT '', source TEXT NOT NULL DEFAULT '', color TEXT NOT NULL DEFAULT '#888',
  connection_id TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '', deleted_at TEXT);
CREATE TABLE events (id TEXT PRIMARY KEY NOT NULL, tracking_id_event TEXT NOT NULL DEFAULT '', calendar_id TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '', started_at TEXT NOT NULL DEFAULT '', ended_at TEXT NOT NULL DEFAULT '', location TEXT NOT NULL DEFAULT '',
  meeting_link TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT '',
  recurrence_series_id TEXT NOT NULL DEFAULT '', has_recurrence_rules INTEGER NOT NULL DEFAULT 0, is_all_day INTEGER NOT NULL DEFAULT 0,
  provider TEXT NOT NULL DEFAULT '', participants_json TEXT, created_at TEXT NOT NULL DEFAULT '', updated_at TEXT NOT NULL DEFAULT '', deleted_at TEXT);
`;

const literal = (value: unknown) =>
  value === null || value === undefined ? "NULL" : typeof value === "number" ? String(value) : `'${String(value).replaceAll("'", "''")}'`;

/** The statements with their parameters bound, as sqlite3 runs them. */
function bound(statement: Statement): string {
  const params = [...(statement.params ?? [])];
  return statement.sql.replace(/\?/g, () => literal(params.shift())) + ";";
}

/** Runs the plans in order on a fresh database and answers the rows of `query` (sqlite3's JSON mode). */
function run(plans: Statement[][], query: string): Record<string, unknown>[] {
  const script = [SCHEMA, ...plans.flat().map(bound), ".mode json", `${query};`].join("\n");
  const out = execFileSync("sqlite3", [":memory:"], { input: script, encoding: "utf8" });
  return out.trim() === "" ? [] : (JSON.parse(out) as Record<string, unknown>[]);
}

const item = (id: string, title: string, extra: Partial<CalendarListItem> = {}): CalendarListItem => ({
  provider: "google",
  id,
  title,
  source: null,
  color: "#3366cc",
  is_primary: null,
  can_edit: true,
  raw: "{}",
  ...extra,
});

const event = (id: string, startedAt: string, extra: Partial<CalendarEvent> = {}): CalendarEvent => ({
  provider: "google",
  id,
  legacy_ids: [],
  calendar_id: "primary",
  external_id: `${id}@google.com`,
  title: `Event ${id}`,
  description: null,
  location: null,
  url: null,
  meeting_link: null,
  started_at: startedAt,
  ended_at: startedAt,
  timezone: null,
  is_all_day: false,
  status: "confirmed",
  organizer: null,
  attendees: [],
  has_recurrence_rules: false,
  recurring_event_id: null,
  raw: "{}",
  ...extra,
});

describe("the calendars a connection lists", () => {
  it("starts new calendars off but the primary one, keeps the user's switch and tombstones the ones gone with their events", () => {
    const first = calendarsPlan("google", "g1", [item("primary", "Ada", { is_primary: true, source: "primary" }), item("team", "Team"), item("old", "Old")], "T1");
    const enableTeam: Statement = { sql: "UPDATE calendars SET enabled = 1 WHERE id = ?", params: ["google:g1:team"] };
    const oldEvent: Statement = { sql: "INSERT INTO events (id, calendar_id) VALUES ('e-old', 'google:g1:old')" };
    const otherConnection = calendarsPlan("outlook", "o1", [item("c1", "Work", { provider: "outlook" })], "T1");
    const second = calendarsPlan("google", "g1", [item("primary", "Ada L.", { is_primary: true, source: "primary" }), item("team", "Team")], "T2");
    const rows = run([first, otherConnection, [enableTeam, oldEvent], second], "SELECT id, tracking_id_calendar, name, enabled, provider, source, color, connection_id, updated_at, deleted_at FROM calendars ORDER BY id");
    expect(rows).toEqual([
      { id: "google:g1:old", tracking_id_calendar: "old", name: "Old", enabled: 0, provider: "google", source: "", color: "#3366cc", connection_id: "g1", updated_at: "T2", deleted_at: "T2" },
      { id: "google:g1:primary", tracking_id_calendar: "primary", name: "Ada L.", enabled: 1, provider: "google", source: "primary", color: "#3366cc", connection_id: "g1", updated_at: "T2", deleted_at: null },
      // Unchanged: its row is not rewritten, and the user's switch stays on.
      { id: "google:g1:team", tracking_id_calendar: "team", name: "Team", enabled: 1, provider: "google", source: "", color: "#3366cc", connection_id: "g1", updated_at: "T1", deleted_at: null },
      { id: "outlook:o1:c1", tracking_id_calendar: "c1", name: "Work", enabled: 0, provider: "outlook", source: "", color: "#3366cc", connection_id: "o1", updated_at: "T1", deleted_at: null },
    ]);
    expect(run([first, [oldEvent], second], "SELECT id, deleted_at FROM events")).toEqual([{ id: "e-old", deleted_at: "T2" }]);
    // A calendar listed again comes back, with its switch as it was.
    const back = calendarsPlan("google", "g1", [item("old", "Old", { color: null })], "T3");
    expect(run([first, second, back], "SELECT color, deleted_at, enabled FROM calendars WHERE id = 'google:g1:old'")).toEqual([{ color: "#888", deleted_at: null, enabled: 0 }]);
  });
});

describe("the events of a calendar's refresh window", () => {
  const calendar: CalendarRow = { id: "google:g1:primary", tracking_id_calendar: "primary", provider: "google", connection_id: "g1", enabled: 1 };
  const window = { from: "2026-03-09T23:00:00.000Z", to: "2026-03-25T23:00:00.000Z" };
  const attendees = [{ name: "Ada", email: "ada@example.com", is_current_user: true, status: "accepted" as const, role: "required" as const }];

  it("writes each event's columns, rewrites changed ones and tombstones those of the window that are gone or cancelled", () => {
    const first = eventsPlan(
      calendar,
      [
        event("a", "2026-03-10T09:00:00+01:00", { location: "Room 1", meeting_link: "https://meet.example.com/x", attendees, recurring_event_id: "series", has_recurrence_rules: true }),
        event("b", "2026-03-11T10:00:00Z"),
        event("c", "2026-03-12", { is_all_day: true }),
      ],
      window,
      "T1",
    );
    const earlier: Statement = { sql: "INSERT INTO events (id, calendar_id, started_at) VALUES ('google:g1:primary:past', 'google:g1:primary', '2026-03-01T10:00:00Z')" };
    const second = eventsPlan(calendar, [event("a", "2026-03-10T09:00:00+01:00", { title: "Renamed", location: "Room 1", meeting_link: "https://meet.example.com/x", attendees, recurring_event_id: "series", has_recurrence_rules: true }), event("c", "2026-03-12", { is_all_day: true, status: "cancelled" })], window, "T2");
    const rows = run(
      [[earlier], first, second],
      "SELECT id, tracking_id_event, calendar_id, title, started_at, location, meeting_link, description, recurrence_series_id, has_recurrence_rules, is_all_day, provider, participants_json, updated_at, deleted_at FROM events ORDER BY id",
    );
    expect(rows.map((row) => [row.id, row.title, row.updated_at, row.deleted_at])).toEqual([
      ["google:g1:primary:a", "Renamed", "T2", null],
      ["google:g1:primary:b", "Event b", "T2", "T2"], // gone from the window
      ["google:g1:primary:c", "Event c", "T2", "T2"], // cancelled
      ["google:g1:primary:past", "", "", null], // before the window: kept as it was
    ]);
    expect(rows[0]).toMatchObject({
      tracking_id_event: "a",
      calendar_id: "google:g1:primary",
      started_at: "2026-03-10T09:00:00+01:00",
      location: "Room 1",
      meeting_link: "https://meet.example.com/x",
      description: "",
      recurrence_series_id: "series",
      has_recurrence_rules: 1,
      is_all_day: 0,
      provider: "google",
    });
    expect(JSON.parse(rows[0]!.participants_json as string)).toEqual(attendees);
    // Listed again after being gone, an event is live again.
    const third = eventsPlan(calendar, [event("b", "2026-03-11T10:00:00Z")], window, "T3");
    expect(run([first, second, third], "SELECT deleted_at FROM events WHERE id = 'google:g1:primary:b'")).toEqual([{ deleted_at: null }]);
  });

  it("tombstones the events of calendars switched off", () => {
    const plans = [
      calendarsPlan("google", "g1", [item("primary", "Ada", { is_primary: true }), item("team", "Team")], "T1"),
      eventsPlan({ ...calendar, id: "google:g1:team" }, [event("t", "2026-03-11T10:00:00Z")], window, "T1"),
      eventsPlan(calendar, [event("p", "2026-03-11T10:00:00Z")], window, "T1"),
      [disabledEventsPlan("T2")],
    ];
    expect(run(plans, "SELECT id, deleted_at FROM events ORDER BY id")).toEqual([
      { id: "google:g1:primary:p", deleted_at: null },
      { id: "google:g1:team:t", deleted_at: "T2" },
    ]);
  });
});

describe("the refresh window", () => {
  it.each([
    // now, zone, from (start of yesterday), to (end of the 14th day after today)
    ["2026-03-10T12:00:00Z", "UTC", "2026-03-09T00:00:00.000Z", "2026-03-25T00:00:00.000Z"],
    ["2026-03-10T23:30:00Z", "Europe/Berlin", "2026-03-09T23:00:00.000Z", "2026-03-25T23:00:00.000Z"], // already the 11th in Berlin
    ["2026-03-28T12:00:00Z", "Europe/Berlin", "2026-03-26T23:00:00.000Z", "2026-04-11T22:00:00.000Z"], // across the change to summer time
  ])("at %s in %s is %s to %s", (now, zone, from, to) => {
    expect(refreshWindow(Date.parse(now), zone)).toEqual({ from, to });
  });
});

describe("one refresh", () => {
  it("reads each connection and enabled calendar, keeps going past one that fails and announces the change", async () => {
    const written: Statement[][] = [];
    const listEvents = vi.fn(async () => [event("a", "2026-03-11T10:00:00Z")]);
    const bridge: CalendarBridge = {
      listConnectionIds: async () => [
        { provider: "google", connection_ids: ["g1", "g2"] },
        { provider: "outlook", connection_ids: [] },
      ],
      listCalendars: async (_provider, connectionId) => {
        if (connectionId === "g2") throw "api error: Communication Error: connection refused";
        return [item("primary", "Ada", { is_primary: true })];
      },
      listEvents,
      readCalendars: async () => [
        { id: "google:g1:primary", tracking_id_calendar: "primary", provider: "google", connection_id: "g1", enabled: 1 },
        { id: "google:g1:off", tracking_id_calendar: "off", provider: "google", connection_id: "g1", enabled: 0 },
      ],
      write: async (statements) => void written.push(statements),
      announce: vi.fn(async () => null),
    };
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const problem = await refreshCalendarsOnce(bridge, Date.parse("2026-03-10T12:00:00Z"), "UTC");
    expect(problem).toBe("Some of your calendars could not be read. Brevanto tries again in a few minutes.");
    expect(listEvents).toHaveBeenCalledOnce();
    expect(listEvents).toHaveBeenCalledWith("google", "g1", { from: "2026-03-09T00:00:00.000Z", to: "2026-03-25T00:00:00.000Z", calendar_tracking_id: "primary" });
    expect(bridge.announce).toHaveBeenCalledOnce();
    // The connections still listed keep their calendars (g2's failure tombstones nothing of it).
    const rows = run(written, "SELECT id FROM calendars WHERE deleted_at IS NULL UNION ALL SELECT id FROM events WHERE deleted_at IS NULL");
    expect(rows).toEqual([{ id: "google:g1:primary" }, { id: "google:g1:primary:a" }]);
    expect(JSON.stringify(written)).toContain('"[\\"g1\\",\\"g2\\"]"');
  });
});
