// A calendar event as the pages show it: when, where, its meeting link (opened with open_url), its
// attendees and its description, all as text. `actions` are shown beside the meeting link (a page's own
// buttons for the event). The session page's `SessionEvent` shows the event its session was made for.

import type { ReactNode } from "react";
import { opener2Commands } from "../bindings";
import { formatTime, useDatePrefs, type DatePrefs } from "../data/dates";
import { useLiveQuery } from "../data/db";
import { dayDate } from "./days";
import { EVENT_SELECT, eventAttendees, openableLink, type StoredEvent } from "./events";

const STATUS_WORDS = { accepted: "accepted", declined: "declined", tentative: "maybe", pending: "no answer yet" } as const;

/** "Mon 5 Jan, 09:30 – 10:00", or "Mon 5 Jan, all day"; empty when the start cannot be read. */
export function eventWhen(event: Pick<StoredEvent, "started_at" | "ended_at" | "is_all_day">, prefs: DatePrefs, locale?: string): string {
  const dateText = (date: Date, timeZone: string | undefined) =>
    new Intl.DateTimeFormat(locale, { weekday: "short", day: "numeric", month: "short", timeZone }).format(date);
  if (event.is_all_day === 1) {
    const date = /^(\d{4})-(\d{2})-(\d{2})/.exec(event.started_at);
    if (!date) return "";
    return `${dateText(dayDate(Math.round(Date.UTC(Number(date[1]), Number(date[2]) - 1, Number(date[3])) / 86_400_000)), "UTC")}, all day`;
  }
  const start = new Date(event.started_at);
  if (Number.isNaN(start.getTime())) return "";
  const end = new Date(event.ended_at);
  const range = Number.isNaN(end.getTime()) || end <= start ? formatTime(start, prefs, locale) : `${formatTime(start, prefs, locale)} \u2013 ${formatTime(end, prefs, locale)}`;
  return `${dateText(start, prefs.timeZone ?? undefined)}, ${range}`;
}

export function openMeetingLink(link: string): void {
  const url = openableLink(link);
  if (url !== null) void opener2Commands.openUrl(url, null).catch(() => console.warn("The meeting link could not be opened"));
}

export function EventDetails({ event, actions }: { event: StoredEvent; actions?: ReactNode }) {
  const prefs = useDatePrefs();
  const attendees = eventAttendees(event);
  const link = openableLink(event.meeting_link);
  return (
    <section className="event-details" aria-label="Calendar event">
      <p className="event-when">
        <span className="calendar-swatch" style={{ background: /^#[0-9a-f]{3,8}$/i.test(event.calendar_color) ? event.calendar_color : "#888" }} aria-hidden="true" />
        {eventWhen(event, prefs)}
        {event.calendar_name !== "" && <span className="muted"> · {event.calendar_name}</span>}
      </p>
      {event.location !== "" && <p className="event-location">{event.location}</p>}
      {(link !== null || actions) && (
        <div className="event-actions">
          {link !== null && (
            <button type="button" className="button" onClick={() => openMeetingLink(link)}>
              Join the meeting
            </button>
          )}
          {actions}
        </div>
      )}
      {attendees.length > 0 && (
        <ul className="event-attendees" aria-label="Attendees">
          {attendees.map((attendee, index) => (
            <li key={`${attendee.email ?? ""}-${index}`}>
              {attendee.name ?? attendee.email ?? "Someone"}
              {attendee.name !== null && attendee.email !== null && <span className="muted"> {attendee.email}</span>}
              <span className="muted"> · {attendee.is_current_user ? `you, ${STATUS_WORDS[attendee.status]}` : STATUS_WORDS[attendee.status]}</span>
            </li>
          ))}
        </ul>
      )}
      {event.description.trim() !== "" && <p className="event-description">{event.description}</p>}
    </section>
  );
}

/** The event a session was made for, on its page; nothing for a session without one. */
export function SessionEvent({ sessionId, actions }: { sessionId: string; actions?: ReactNode }) {
  const rows = useLiveQuery<StoredEvent & Record<string, unknown>>(
    `${EVENT_SELECT} WHERE e.id = (SELECT event_id FROM sessions WHERE id = ?) AND e.deleted_at IS NULL`,
    [sessionId],
  );
  const event = rows.status === "ready" ? rows.rows[0] : undefined;
  return event ? <EventDetails event={event} actions={actions} /> : null;
}
