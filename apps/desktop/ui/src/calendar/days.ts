// The calendar page's layout of events: by week (starting on the user's first day of the week), then by
// day in the user's time zone, all-day events first, then by start.

import { firstDayOfWeek, zoneOffsetMs, type DatePrefs } from "../data/dates";

const DAY_MS = 86_400_000;

/** What the layout needs of an event. */
export interface DayEvent {
  started_at: string;
  ended_at: string;
  is_all_day: number;
  title: string;
}

/** The day number (days since 1970-01-01) an event falls on: an all-day event's own date, a timed one's in the zone. */
export function eventDay(event: DayEvent, timeZone: string | null): number | null {
  if (event.is_all_day === 1) {
    const date = /^(\d{4})-(\d{2})-(\d{2})/.exec(event.started_at);
    return date ? Math.round(Date.UTC(Number(date[1]), Number(date[2]) - 1, Number(date[3])) / DAY_MS) : null;
  }
  const start = Date.parse(event.started_at);
  if (!Number.isFinite(start)) return null;
  return Math.floor((start + zoneOffsetMs(start, timeZone)) / DAY_MS);
}

/** The day number of `now` in the zone. */
export function today(now: number, timeZone: string | null): number {
  return Math.floor((now + zoneOffsetMs(now, timeZone)) / DAY_MS);
}

export interface Day<T> {
  day: number;
  events: T[];
}

export interface Week<T> {
  /** The day number of the week's first day. */
  start: number;
  days: Day<T>[];
}

/** The events from day `from` up to (not including) day `to`, by week and day; days without events left out. */
export function weeksOfEvents<T extends DayEvent>(events: T[], from: number, to: number, prefs: DatePrefs, locale?: string): Week<T>[] {
  const first = firstDayOfWeek(prefs, locale);
  const byDay = new Map<number, T[]>();
  for (const event of events) {
    const day = eventDay(event, prefs.timeZone);
    if (day === null || day < from || day >= to) continue;
    byDay.set(day, [...(byDay.get(day) ?? []), event]);
  }
  const weeks: Week<T>[] = [];
  for (const day of [...byDay.keys()].sort((a, b) => a - b)) {
    const weekday = (day + 4) % 7; // 1970-01-01 was a Thursday
    const start = day - ((weekday - first + 7) % 7);
    const dayEvents = byDay.get(day)!.sort(
      (a, b) => b.is_all_day - a.is_all_day || Date.parse(a.started_at) - Date.parse(b.started_at) || a.title.localeCompare(b.title),
    );
    const last = weeks[weeks.length - 1];
    if (last?.start === start) last.days.push({ day, events: dayEvents });
    else weeks.push({ start, days: [{ day, events: dayEvents }] });
  }
  return weeks;
}

/** A day number as the Date of its noon in UTC, for formatting its date with timeZone "UTC". */
export function dayDate(day: number): Date {
  return new Date(day * DAY_MS + DAY_MS / 2);
}
