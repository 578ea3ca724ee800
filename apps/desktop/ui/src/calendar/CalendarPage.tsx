// "/app/calendar": the events of the enabled calendars from today to 14 days ahead, by week and day in
// the user's time zone, first day of the week and clock. An event opens its session (or a new one made
// for it); its meeting link opens in the browser; an event with a session and attendees offers
// "Suggest contacts" for that session.

import { useMemo, useState } from "react";
import { useAccount } from "../account/account";
import { Link } from "../components/Link";
import { formatTime, useDatePrefs } from "../data/dates";
import { useLiveQuery } from "../data/db";
import { offersContactSuggestions } from "../event-contacts/contacts";
import { SuggestContacts } from "../event-contacts/SuggestContacts";
import { navigate } from "../routes";
import { dayDate, today, weeksOfEvents } from "./days";
import { openMeetingLink } from "./EventDetails";
import { declinedByUser, EVENT_SELECT, eventSessionPath, eventSessionSql, openableLink, type StoredEvent } from "./events";
import { refreshCalendars, useCalendarRefresh } from "./refresh";

const SHOWN_DAYS = 15;

/** An event of the page, with the session it opens (null while it has none). */
export interface ListedEvent extends StoredEvent {
  session_id: string | null;
}

export const CALENDAR_EVENTS_SQL =
  `SELECT listed.*, (${eventSessionSql("listed.id")}) AS session_id FROM (` +
  `${EVENT_SELECT} WHERE e.deleted_at IS NULL AND c.deleted_at IS NULL AND c.enabled = 1 ` +
  "AND julianday(e.started_at) >= julianday(?) AND julianday(e.started_at) < julianday(?)) listed";

function EventRow({ event }: { event: ListedEvent }) {
  const prefs = useDatePrefs();
  const [problem, setProblem] = useState<string | null>(null);
  const link = openableLink(event.meeting_link);
  const start = new Date(event.started_at);
  const end = new Date(event.ended_at);
  const time =
    event.is_all_day === 1 || Number.isNaN(start.getTime())
      ? "All day"
      : Number.isNaN(end.getTime()) || end <= start
        ? formatTime(start, prefs)
        : `${formatTime(start, prefs)} \u2013 ${formatTime(end, prefs)}`;
  const open = () =>
    eventSessionPath(event.id).then(navigate, () => setProblem("The notes of this event could not be opened. Try again."));
  const declined = declinedByUser(event);
  return (
    <li className={declined ? "calendar-event declined" : "calendar-event"}>
      <span className="calendar-swatch" style={{ background: /^#[0-9a-f]{3,8}$/i.test(event.calendar_color) ? event.calendar_color : "#888" }} aria-hidden="true" />
      <span className="calendar-event-time">{time}</span>
      <span className="calendar-event-main">
        <button type="button" className="calendar-event-title" onClick={() => void open()}>
          {event.title.trim() === "" ? "Untitled event" : event.title}
        </button>
        {event.location !== "" && <span className="muted calendar-event-place">{event.location}</span>}
        {declined && <span className="muted"> · declined</span>}
        {problem !== null && (
          <span className="error-text" role="alert">
            {problem}
          </span>
        )}
        {event.session_id !== null && offersContactSuggestions(event.participants_json) && <SuggestContacts eventId={event.id} sessionId={event.session_id} />}
      </span>
      {link !== null && (
        <button type="button" className="button subtle" onClick={() => openMeetingLink(link)} aria-label={`Join ${event.title}`}>
          Join
        </button>
      )}
    </li>
  );
}

export function CalendarPage() {
  const prefs = useDatePrefs();
  const account = useAccount();
  const refresh = useCalendarRefresh();
  // The shown days move on with the date the page opened on (a page left open over midnight keeps its days until shown again).
  const first = useMemo(() => today(Date.now(), prefs.timeZone), [prefs.timeZone]);
  const from = new Date(first * 86_400_000 - 86_400_000).toISOString();
  const to = new Date((first + SHOWN_DAYS + 1) * 86_400_000).toISOString();
  const events = useLiveQuery<ListedEvent & Record<string, unknown>>(CALENDAR_EVENTS_SQL, [from, to]);
  const weeks = events.status === "ready" ? weeksOfEvents(events.rows, first, first + SHOWN_DAYS, prefs) : [];
  const dayName = (day: number) =>
    new Intl.DateTimeFormat(undefined, { weekday: "long", day: "numeric", month: "long", timeZone: "UTC" }).format(dayDate(day));
  return (
    <main className="page calendar-page">
      <header className="page-header calendar-header">
        <h1>Calendar</h1>
        {account.status === "signed-in" && (
          <button type="button" className="button" onClick={() => void refreshCalendars()} disabled={refresh.refreshing}>
            {refresh.refreshing ? "Refreshing…" : "Refresh"}
          </button>
        )}
      </header>
      {account.status === "signed-out" && (
        <p>
          Your calendar's events show here once you <Link href="/app/settings?tab=account">sign in</Link> and connect a calendar in{" "}
          <Link href="/app/settings?tab=calendars">Settings &gt; Calendars</Link>.
        </p>
      )}
      {refresh.problem !== null && account.status === "signed-in" && (
        <p className="notice error-text" role="alert">
          {refresh.problem}
        </p>
      )}
      {events.status === "error" && (
        <p className="notice error-text" role="alert">
          The events could not be read: {events.message}
        </p>
      )}
      {events.status === "ready" && weeks.length === 0 && account.status === "signed-in" && (
        <p className="muted">No events in the next two weeks. Choose which calendars show in <Link href="/app/settings?tab=calendars">Settings &gt; Calendars</Link>.</p>
      )}
      {weeks.map((week) => (
        <section key={week.start} className="calendar-week" aria-labelledby={`week-${week.start}`}>
          <h2 id={`week-${week.start}`} className="calendar-week-name">
            {week.start <= first && first < week.start + 7 ? "This week" : week.start <= first + 7 && first + 7 < week.start + 7 ? "Next week" : `Week of ${dayName(week.start)}`}
          </h2>
          {week.days.map((day) => (
            <section key={day.day} className="calendar-day" aria-label={dayName(day.day)}>
              <h3 className={day.day === first ? "calendar-day-name today" : "calendar-day-name"}>
                {day.day === first ? `Today · ${dayName(day.day)}` : day.day === first + 1 ? `Tomorrow · ${dayName(day.day)}` : dayName(day.day)}
              </h3>
              <ul className="calendar-events">
                {day.events.map((event) => (
                  <EventRow key={event.id} event={event} />
                ))}
              </ul>
            </section>
          ))}
        </section>
      ))}
    </main>
  );
}
