// Calendar events as the pages read them from `events` (with their calendar's name and colour), the
// attendees kept in `participants_json`, and the session an event opens.

import type { EventAttendee } from "../bindings";
import { execute, type DbBridge, bridgeDb } from "../data/db";
import { sessionPath } from "../routes";

/** An `events` row with its calendar, as `EVENT_SELECT` reads it. */
export interface StoredEvent {
  id: string;
  calendar_id: string;
  calendar_name: string;
  calendar_color: string;
  title: string;
  started_at: string;
  ended_at: string;
  location: string;
  meeting_link: string;
  description: string;
  is_all_day: number;
  provider: string;
  participants_json: string | null;
}

/** The columns of StoredEvent, from `events e` joined to `calendars c`. */
export const EVENT_SELECT =
  "SELECT e.id, e.calendar_id, c.name AS calendar_name, c.color AS calendar_color, e.title, e.started_at, e.ended_at, e.location, " +
  "e.meeting_link, e.description, e.is_all_day, e.provider, e.participants_json FROM events e JOIN calendars c ON c.id = e.calendar_id";

const STATUSES = new Set(["pending", "accepted", "tentative", "declined"]);
const ROLES = new Set(["chair", "required", "optional", "nonparticipant"]);

/** The attendees kept with an event; anything unreadable reads as none. */
export function eventAttendees(event: Pick<StoredEvent, "participants_json">): EventAttendee[] {
  let value: unknown;
  try {
    value = JSON.parse(event.participants_json ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const text = (field: unknown) => (typeof field === "string" && field !== "" ? field : null);
  return value.flatMap((item: unknown) => {
    if (typeof item !== "object" || item === null) return [];
    const { name, email, is_current_user, status, role } = item as Record<string, unknown>;
    return [
      {
        name: text(name),
        email: text(email),
        is_current_user: is_current_user === true,
        status: STATUSES.has(status as string) ? (status as EventAttendee["status"]) : "pending",
        role: ROLES.has(role as string) ? (role as EventAttendee["role"]) : "required",
      },
    ];
  });
}

/** Whether the user declined the event (their own attendee entry says so). */
export function declinedByUser(event: Pick<StoredEvent, "participants_json">): boolean {
  return eventAttendees(event).some((attendee) => attendee.is_current_user && attendee.status === "declined");
}

/** A meeting link a page may open: http or https only; null otherwise. */
export function openableLink(link: string): string | null {
  try {
    const url = new URL(link);
    return url.protocol === "http:" || url.protocol === "https:" ? url.toString() : null;
  } catch {
    return null;
  }
}

export async function readEvent(eventId: string, db: DbBridge = bridgeDb): Promise<StoredEvent | null> {
  const rows = await execute<StoredEvent & Record<string, unknown>>(`${EVENT_SELECT} WHERE e.id = ? AND e.deleted_at IS NULL`, [eventId], db);
  return rows[0] ?? null;
}

/** The event's session, its newest live one, as a subquery for the event id `eventRef` ("?" or a column). */
export const eventSessionSql = (eventRef: string) =>
  `SELECT id FROM sessions WHERE event_id = ${eventRef} AND deleted_at IS NULL ORDER BY created_at DESC LIMIT 1`;

/** The path that opens an event's notes: its session, else a new session made for it. */
export async function eventSessionPath(eventId: string, db: DbBridge = bridgeDb): Promise<string> {
  const rows = await execute<{ id: string }>(eventSessionSql("?"), [eventId], db);
  const found = rows[0]?.id;
  return found ? sessionPath(found) : `/app/new?${new URLSearchParams({ calendarEventId: eventId }).toString()}`;
}
