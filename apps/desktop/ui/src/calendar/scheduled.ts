// Scheduled meetings: the timed events of the calendars switched on, watched by the main window. A
// minute before one begins its notice shows ("Take notes", with `notification.event`); at its start
// a recording begins (`general.auto_start_scheduled_meetings`, when nothing is recorded yet) and its
// meeting link opens (`general.auto_join_scheduled_meetings`). Events the user declined, all-day ones
// and those without a readable start are left alone. Each moment is acted on once, when the watch's
// tick passes it: a moment missed (the app not running) is not made up later.

import type { Notification, NotificationParticipant, ParticipantStatus } from "../bindings";
import { MEETING_NOTICE_SECS } from "../notifications/compose";
import { member, type SettingsDocument } from "../data/settings";
import { declinedByUser, eventAttendees, openableLink, type StoredEvent } from "./events";

export const NOTICE_LEAD_MS = 60_000;
export const TICK_MS = 10_000;

/** The events a tick looks at: timed, live, of enabled calendars, starting around `from`..`to`. */
export const SCHEDULED_EVENTS_SQL =
  "SELECT e.id, e.calendar_id, c.name AS calendar_name, c.color AS calendar_color, e.title, e.started_at, e.ended_at, e.location, " +
  "e.meeting_link, e.description, e.is_all_day, e.provider, e.participants_json FROM events e JOIN calendars c ON c.id = e.calendar_id " +
  "WHERE e.deleted_at IS NULL AND c.deleted_at IS NULL AND c.enabled = 1 AND e.is_all_day = 0 " +
  "AND julianday(e.started_at) > julianday(?) AND julianday(e.started_at) <= julianday(?)";

export type ScheduledAction =
  | { kind: "notice"; event: StoredEvent; startsAtMs: number }
  | { kind: "record"; event: StoredEvent }
  | { kind: "join"; event: StoredEvent; link: string };

export interface ScheduleSettings {
  notice: boolean;
  autoStart: boolean;
  autoJoin: boolean;
}

export function scheduleSettings(document: SettingsDocument): ScheduleSettings {
  return {
    notice: !member<boolean>(document, "notification", "disabled") && member<boolean>(document, "notification", "event"),
    autoStart: member<boolean>(document, "general", "auto_start_scheduled_meetings"),
    autoJoin: member<boolean>(document, "general", "auto_join_scheduled_meetings"),
  };
}

/**
 * What falls due between two ticks, `since` (excluded) to `now` (included): the notices of events
 * starting a minute after a moment of that span, and the starts within it. `capturing` tells whether
 * a recording runs (or begins) already.
 */
export function dueActions(events: StoredEvent[], since: number, now: number, settings: ScheduleSettings, capturing: boolean): ScheduledAction[] {
  const actions: ScheduledAction[] = [];
  const within = (moment: number) => moment > since && moment <= now;
  let recording = capturing;
  const timed = events
    .filter((event) => event.is_all_day !== 1 && !declinedByUser(event) && Number.isFinite(Date.parse(event.started_at)))
    .sort((a, b) => Date.parse(a.started_at) - Date.parse(b.started_at) || a.id.localeCompare(b.id));
  for (const event of timed) {
    const start = Date.parse(event.started_at);
    if (settings.notice && within(start - NOTICE_LEAD_MS)) actions.push({ kind: "notice", event, startsAtMs: start });
    if (!within(start)) continue;
    // One recording at a time: of meetings starting together, the first in order is recorded.
    if (settings.autoStart && !recording) {
      actions.push({ kind: "record", event });
      recording = true;
    }
    const link = openableLink(event.meeting_link);
    if (settings.autoJoin && link !== null) actions.push({ kind: "join", event, link });
  }
  return actions;
}

const STATUSES: Record<string, ParticipantStatus | undefined> = { accepted: "Accepted", tentative: "Maybe", declined: "Declined" };

/** The notice of an event about to begin: key "event:<id>", its start, attendees and place. */
export function eventNotice(event: StoredEvent, startsAtMs: number): Notification {
  const title = event.title.trim() === "" ? "Untitled event" : event.title;
  const participants: NotificationParticipant[] = eventAttendees(event).flatMap((attendee) =>
    attendee.email === null ? [] : [{ name: attendee.name, email: attendee.email, status: STATUSES[attendee.status] ?? "Maybe" }],
  );
  return {
    key: `event:${event.id}`,
    title,
    message: event.location !== "" ? `Begins in a minute · ${event.location}` : "Begins in a minute",
    timeout: { secs: MEETING_NOTICE_SECS, nanos: 0 },
    source: { type: "calendar_event", event_id: event.id },
    start_time: Math.floor(startsAtMs / 1000),
    participants,
    event_details: { what: title, timezone: null, location: event.location !== "" ? event.location : null },
    action_label: "Take notes",
    action_variant: null,
    options: null,
    footer: null,
    icon: null,
  };
}

/** The page that takes notes of an event with its recording: a session made for it. */
export function eventRecordingPath(eventId: string): string {
  return `/app/new?${new URLSearchParams({ calendarEventId: eventId, record: "true" }).toString()}`;
}

export interface ScheduleDeps {
  now: () => number;
  readEvents: (from: string, to: string) => Promise<StoredEvent[]>;
  settings: () => Promise<ScheduleSettings>;
  capturing: () => boolean;
  act: (action: ScheduledAction) => void;
}

/**
 * Watches the scheduled meetings every TICK_MS; answers the stop. The first tick looks back one
 * tick, so a meeting that begins while the window loads is still acted on.
 */
export function watchScheduledMeetings(deps: ScheduleDeps): () => void {
  let since = deps.now() - TICK_MS;
  let busy = false;
  const tick = async () => {
    if (busy) return;
    busy = true;
    const now = deps.now();
    try {
      const events = await deps.readEvents(new Date(since).toISOString(), new Date(now + NOTICE_LEAD_MS).toISOString());
      const actions = dueActions(events, since, now, await deps.settings(), deps.capturing());
      since = now;
      for (const action of actions) deps.act(action);
    } catch (error) {
      // The span is looked at again at the next tick.
      console.warn("[calendar] the scheduled meetings could not be read:", error instanceof Error ? error.message : String(error));
    } finally {
      busy = false;
    }
  };
  void tick();
  const timer = setInterval(() => void tick(), TICK_MS);
  return () => clearInterval(timer);
}
