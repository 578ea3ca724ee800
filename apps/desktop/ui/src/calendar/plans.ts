// What a calendar refresh writes, as statements with parameters: the calendars a connection lists
// (new ones disabled but the connection's primary one, the user's switch kept on later refreshes),
// the calendars it no longer lists tombstoned with their events, and per enabled calendar the events
// of the refresh window (changed ones rewritten, those of the window that are gone or cancelled
// tombstoned).

import type { CalendarEvent, CalendarListItem, CalendarProviderType } from "../bindings";
import type { Statement } from "../data/db";
import { startOfDayMs } from "../tray-publishers";

const DAY_MS = 86_400_000;

/** The refresh window: from the start of yesterday to the end of the 14th day after today, in `timeZone`. */
export function refreshWindow(now: number, timeZone: string | null): { from: string; to: string } {
  const today = startOfDayMs(now, timeZone);
  return { from: new Date(startOfDayMs(today - 1, timeZone)).toISOString(), to: new Date(startOfDayMs(today + 15 * DAY_MS + DAY_MS / 2, timeZone)).toISOString() };
}

export function calendarRowId(provider: CalendarProviderType, connectionId: string, calendarId: string): string {
  return `${provider}:${connectionId}:${calendarId}`;
}

export function eventRowId(calendarRowId: string, eventId: string): string {
  return `${calendarRowId}:${eventId}`;
}

/** The calendars a connection listed, written over the rows kept of it. */
export function calendarsPlan(provider: CalendarProviderType, connectionId: string, items: CalendarListItem[], now: string): Statement[] {
  const ids = items.map((item) => calendarRowId(provider, connectionId, item.id));
  const upserts: Statement[] = items.map((item, index) => ({
    sql:
      "INSERT INTO calendars (id, tracking_id_calendar, name, enabled, provider, source, color, connection_id, created_at, updated_at) " +
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET tracking_id_calendar = excluded.tracking_id_calendar, " +
      "name = excluded.name, provider = excluded.provider, source = excluded.source, color = excluded.color, " +
      "connection_id = excluded.connection_id, updated_at = excluded.updated_at, deleted_at = NULL " +
      "WHERE calendars.deleted_at IS NOT NULL OR calendars.name IS NOT excluded.name OR calendars.source IS NOT excluded.source " +
      "OR calendars.color IS NOT excluded.color OR calendars.tracking_id_calendar IS NOT excluded.tracking_id_calendar",
    params: [ids[index], item.id, item.title, item.is_primary === true ? 1 : 0, provider, item.source ?? "", item.color ?? "#888", connectionId, now, now],
  }));
  const gone = JSON.stringify(ids);
  return [
    ...upserts,
    {
      sql:
        "UPDATE events SET deleted_at = ?, updated_at = ? WHERE deleted_at IS NULL AND calendar_id IN " +
        "(SELECT id FROM calendars WHERE connection_id = ? AND provider = ? AND deleted_at IS NULL AND id NOT IN (SELECT value FROM json_each(?)))",
      params: [now, now, connectionId, provider, gone],
    },
    {
      sql: "UPDATE calendars SET deleted_at = ?, updated_at = ? WHERE connection_id = ? AND provider = ? AND deleted_at IS NULL AND id NOT IN (SELECT value FROM json_each(?))",
      params: [now, now, connectionId, provider, gone],
    },
  ];
}

/** A kept calendar, as the refresh reads it. */
export interface CalendarRow {
  id: string;
  tracking_id_calendar: string;
  provider: string;
  connection_id: string;
  enabled: number;
}

const EVENT_COLUMNS = [
  "tracking_id_event",
  "calendar_id",
  "title",
  "started_at",
  "ended_at",
  "location",
  "meeting_link",
  "description",
  "recurrence_series_id",
  "has_recurrence_rules",
  "is_all_day",
  "provider",
  "participants_json",
] as const;

const EVENT_UPSERT =
  `INSERT INTO events (id, ${EVENT_COLUMNS.join(", ")}, created_at, updated_at) VALUES (?, ${EVENT_COLUMNS.map(() => "?").join(", ")}, ?, ?) ` +
  `ON CONFLICT(id) DO UPDATE SET ${EVENT_COLUMNS.map((column) => `${column} = excluded.${column}`).join(", ")}, updated_at = excluded.updated_at, deleted_at = NULL ` +
  `WHERE events.deleted_at IS NOT NULL OR ${EVENT_COLUMNS.map((column) => `events.${column} IS NOT excluded.${column}`).join(" OR ")}`;

/** An event's values in the order of EVENT_COLUMNS. */
function eventValues(calendarId: string, event: CalendarEvent): unknown[] {
  return [
    event.id,
    calendarId,
    event.title,
    event.started_at,
    event.ended_at,
    event.location ?? "",
    event.meeting_link ?? "",
    event.description ?? "",
    event.recurring_event_id ?? "",
    event.has_recurrence_rules ? 1 : 0,
    event.is_all_day ? 1 : 0,
    event.provider,
    JSON.stringify(event.attendees),
  ];
}

/**
 * The events a calendar listed for `window`: each live one written, and the calendar's other live events
 * starting in the window (cancelled ones included) tombstoned.
 */
export function eventsPlan(calendar: CalendarRow, events: CalendarEvent[], window: { from: string; to: string }, now: string): Statement[] {
  const live = events.filter((event) => event.status !== "cancelled");
  const ids = live.map((event) => eventRowId(calendar.id, event.id));
  return [
    ...live.map((event, index) => ({ sql: EVENT_UPSERT, params: [ids[index], ...eventValues(calendar.id, event), now, now] })),
    {
      sql:
        "UPDATE events SET deleted_at = ?, updated_at = ? WHERE calendar_id = ? AND deleted_at IS NULL " +
        "AND julianday(started_at) >= julianday(?) AND julianday(started_at) < julianday(?) AND id NOT IN (SELECT value FROM json_each(?))",
      params: [now, now, calendar.id, window.from, window.to, JSON.stringify(ids)],
    },
  ];
}

/** The live events of calendars the user switched off (their rows kept, the events no longer shown or announced). */
export function disabledEventsPlan(now: string): Statement {
  return {
    sql: "UPDATE events SET deleted_at = ?, updated_at = ? WHERE deleted_at IS NULL AND calendar_id IN (SELECT id FROM calendars WHERE enabled = 0 OR deleted_at IS NOT NULL)",
    params: [now, now],
  };
}
