// What the main window tells the tray: the calendar events of the next seven days (its agenda and
// countdown title), the title of the session being recorded, and whether the icon shows
// (`general.show_tray_icon`). Each is sent only when it changes; failures are logged and the window
// carries on.

import { crvnTrayCommands, type TrayScheduleEvent } from "./bindings";
import type { CapturePhase } from "./capture/controller";
import { formatTime, wallTimeInstant, zoneOffsetMs, type DatePrefs } from "./data/dates";
import { shortTitle } from "./data/sessions";

const WEEK_MS = 604_800_000;

/** An `events` row of app.db as the schedule query reads it. */
export interface EventRow {
  id: string;
  title: string;
  started_at: string;
  ended_at: string;
  meeting_link: string;
}

export const SCHEDULE_SQL =
  "SELECT id, title, started_at, ended_at, meeting_link FROM events WHERE deleted_at IS NULL AND is_all_day = 0";

/** The first instant of the calendar day that holds `instant` in `timeZone` (the system's for null). */
export function startOfDayMs(instant: number, timeZone: string | null): number {
  const offset = zoneOffsetMs(instant, timeZone);
  const wall = new Date(instant + offset);
  const midnight = Date.UTC(wall.getUTCFullYear(), wall.getUTCMonth(), wall.getUTCDate());
  return wallTimeInstant(midnight, timeZone, offset);
}

/**
 * The tray's schedule: events of the next seven days that are not over, each with its day's start and
 * the day before's in the chosen zone and its time label ("09:30 – 10:00"), sorted by start, then title.
 */
export function trayScheduleEvents(rows: EventRow[], now: number, prefs: DatePrefs): TrayScheduleEvent[] {
  const events: TrayScheduleEvent[] = [];
  for (const row of rows) {
    const startsAtMs = Date.parse(row.started_at);
    if (!Number.isFinite(startsAtMs) || startsAtMs > now + WEEK_MS) continue;
    const end = Date.parse(row.ended_at);
    const endsAtMs = Number.isFinite(end) && end > startsAtMs ? end : null;
    if ((endsAtMs ?? startsAtMs) <= now) continue;
    const dayStartMs = startOfDayMs(startsAtMs, prefs.timeZone);
    const start = formatTime(new Date(startsAtMs), prefs);
    events.push({
      id: row.id,
      title: row.title.trim() === "" ? "Untitled event" : row.title.trim(),
      meetingLink: row.meeting_link === "" ? null : row.meeting_link,
      startsAtMs,
      endsAtMs,
      dayStartMs,
      previousDayStartMs: startOfDayMs(dayStartMs - 1, prefs.timeZone),
      timeLabel: endsAtMs === null ? start : `${start} \u2013 ${formatTime(new Date(endsAtMs), prefs)}`,
    });
  }
  return events.sort((a, b) => a.startsAtMs - b.startsAtMs || (a.title < b.title ? -1 : a.title > b.title ? 1 : 0));
}

const UNTITLED = new Set(["untitled", "untitled event", "untitled meeting", "untitled note"]);

/** The title the tray shows while recording: trimmed and shortened; null outside a recording, when empty or untitled. */
export function trayRecordingTitle(phase: CapturePhase, title: string | null): string | null {
  if (phase === "idle" || title === null) return null;
  const trimmed = title.trim();
  return trimmed === "" || UNTITLED.has(trimmed.toLowerCase()) ? null : shortTitle(trimmed);
}

export interface TrayBridge {
  setTraySchedule: (events: TrayScheduleEvent[]) => Promise<unknown>;
  setTrayRecordingTitle: (title: string | null) => Promise<unknown>;
  setTrayIconVisible: (visible: boolean) => Promise<unknown>;
}

/**
 * Sends each value only when it differs from the last one sent, one call after another (a newer value
 * waits for the call before it); a failed call is logged with `failure` and forgotten.
 */
export function changePublisher<T>(send: (value: T) => Promise<unknown>, failure: string): (value: T) => void {
  let last: string | undefined;
  let queue: Promise<unknown> = Promise.resolve();
  return (value) => {
    const key = JSON.stringify(value);
    if (key === last) return;
    last = key;
    queue = queue.then(() =>
      send(value).catch((error: unknown) => {
        last = undefined;
        console.error(failure, error);
      }),
    );
  };
}

export function trayPublishers(bridge: TrayBridge = crvnTrayCommands) {
  return {
    schedule: changePublisher(bridge.setTraySchedule, "[tray] failed to publish schedule"),
    recordingTitle: changePublisher(bridge.setTrayRecordingTitle, "[tray] failed to publish recording title"),
    iconVisible: changePublisher(bridge.setTrayIconVisible, "[tray] failed to show or hide the tray icon"),
  };
}

/** Milliseconds from `now` to the next local day change in `timeZone` (at least 1). */
export function msUntilNextDay(now: number, timeZone: string | null): number {
  const today = startOfDayMs(now, timeZone);
  const tomorrow = startOfDayMs(today + 36 * 3_600_000, timeZone);
  return Math.max(1, tomorrow - now);
}
