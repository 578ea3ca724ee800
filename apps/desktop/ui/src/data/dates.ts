// The one date formatter of the front end: every date it shows goes through `formatWhen`, in the
// time zone, clock and first day of the week the user chose in Settings > General.

import { useMemo } from "react";
import { member, useSettings, type SettingsDocument } from "./settings";

export type WeekStart = "monday" | "sunday" | "saturday";
export const WEEK_STARTS: readonly WeekStart[] = ["monday", "sunday", "saturday"];

export interface DatePrefs {
  use24Hour: boolean;
  /** An IANA time zone; null for the system's. */
  timeZone: string | null;
  /** Null: the locale's first day of the week. */
  weekStart: WeekStart | null;
}

export const SYSTEM_DATES: DatePrefs = { use24Hour: false, timeZone: null, weekStart: null };

// A formatter is costly to make and never changes: each one is made once (a page of a thousand dates
// would otherwise spend most of its time making them).
const formatters = new Map<string, Intl.DateTimeFormat>();
function dateTimeFormat(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = JSON.stringify([locale ?? null, options]);
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, formatter);
  }
  return formatter;
}

/** How far `timeZone` (null: the system's) is ahead of UTC at `instant`, in milliseconds. */
export function zoneOffsetMs(instant: number, timeZone: string | null): number {
  const parts = dateTimeFormat("en-US", {
    timeZone: timeZone ?? undefined,
    hourCycle: "h23",
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
    second: "numeric",
  }).formatToParts(new Date(instant));
  const part = (type: string) => Number(parts.find((p) => p.type === type)?.value);
  const wall = Date.UTC(part("year"), part("month") - 1, part("day"), part("hour"), part("minute"), part("second"));
  return wall - Math.floor(instant / 1000) * 1000;
}

/**
 * The instant at which the clock in `timeZone` reads `wall` (a wall time written as if it were UTC),
 * from a first guess of the offset: across a change of the zone's offset that day the guess is off by
 * the change, so the offset at the guessed instant is taken.
 */
export function wallTimeInstant(wall: number, timeZone: string | null, guessOffset = zoneOffsetMs(wall, timeZone)): number {
  return wall - zoneOffsetMs(wall - guessOffset, timeZone);
}

function validTimeZone(zone: unknown): string | null {
  if (typeof zone !== "string" || zone === "") return null;
  try {
    new Intl.DateTimeFormat("en", { timeZone: zone });
    return zone;
  } catch {
    return null;
  }
}

export function datePrefs(document: SettingsDocument): DatePrefs {
  const weekStart = member<string | null>(document, "general", "week_start");
  return {
    use24Hour: member<boolean>(document, "general", "use_24_hour_time"),
    timeZone: validTimeZone(member<string | null>(document, "general", "timezone")),
    weekStart: WEEK_STARTS.includes(weekStart as WeekStart) ? (weekStart as WeekStart) : null,
  };
}

/** The date preferences of the settings as loaded (the system's while they load). */
export function useDatePrefs(): DatePrefs {
  const [settings] = useSettings();
  const document = settings.status === "ready" ? settings.document : null;
  return useMemo(() => (document ? datePrefs(document) : SYSTEM_DATES), [document]);
}

const WEEKDAY_INDEX: Record<WeekStart, number> = { sunday: 0, monday: 1, saturday: 6 };

/** The first day of the week, 0 for Sunday: the chosen one, else the locale's, else Monday. */
export function firstDayOfWeek(prefs: DatePrefs, locale?: string): number {
  if (prefs.weekStart) return WEEKDAY_INDEX[prefs.weekStart];
  try {
    const info = new Intl.Locale(locale ?? Intl.DateTimeFormat().resolvedOptions().locale) as Intl.Locale & {
      getWeekInfo?: () => { firstDay: number };
      weekInfo?: { firstDay: number };
    };
    const firstDay = info.getWeekInfo?.().firstDay ?? info.weekInfo?.firstDay;
    if (typeof firstDay === "number") return firstDay % 7; // Intl counts Monday 1 … Sunday 7
  } catch {
    // no week information in this engine
  }
  return 1;
}

/** The calendar day of `date` in the zone, as a day number (days since 1970-01-01) and its weekday. */
function calendarDay(date: Date, timeZone: string | null): { day: number; weekday: number } {
  const parts = dateTimeFormat("en-US", {
    timeZone: timeZone ?? undefined,
    year: "numeric",
    month: "numeric",
    day: "numeric",
  }).formatToParts(date);
  const part = (type: string) => Number(parts.find((p) => p.type === type)?.value);
  const utc = Date.UTC(part("year"), part("month") - 1, part("day"));
  return { day: Math.round(utc / 86_400_000), weekday: new Date(utc).getUTCDay() };
}

export function formatTime(date: Date, prefs: DatePrefs, locale?: string): string {
  return dateTimeFormat(locale, {
    timeZone: prefs.timeZone ?? undefined,
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: prefs.use24Hour ? "h23" : "h12",
  }).format(date);
}

/**
 * "Today, 14:05", "Yesterday, 09:12", "Monday, 16:40" for an earlier day of this week, or
 * "3 Mar 2026, 16:40", in the chosen zone and clock; empty for a time that cannot be read.
 */
export function formatWhen(iso: string, prefs: DatePrefs = SYSTEM_DATES, now = new Date(), locale?: string): string {
  const date = new Date(iso);
  if (iso === "" || Number.isNaN(date.getTime())) return "";
  const time = formatTime(date, prefs, locale);
  const then = calendarDay(date, prefs.timeZone);
  const today = calendarDay(now, prefs.timeZone);
  const diff = today.day - then.day;
  if (diff === 0) return `Today, ${time}`;
  if (diff === 1) return `Yesterday, ${time}`;
  const daysIntoWeek = (today.weekday - firstDayOfWeek(prefs, locale) + 7) % 7;
  if (diff > 1 && diff <= daysIntoWeek) {
    const weekday = dateTimeFormat(locale, { timeZone: prefs.timeZone ?? undefined, weekday: "long" }).format(date);
    return `${weekday}, ${time}`;
  }
  return formatDateTime(iso, prefs, locale);
}

/**
 * "3 Mar 2026, 16:40" whatever day it is now, in the chosen zone and clock (for what outlives the day,
 * an exported document); empty for a time that cannot be read.
 */
export function formatDateTime(iso: string, prefs: DatePrefs = SYSTEM_DATES, locale?: string): string {
  const date = new Date(iso);
  if (iso === "" || Number.isNaN(date.getTime())) return "";
  const day = dateTimeFormat(locale, {
    timeZone: prefs.timeZone ?? undefined,
    day: "numeric",
    month: "short",
    year: "numeric",
  }).format(date);
  return `${day}, ${formatTime(date, prefs, locale)}`;
}

/** The time zones offered in Settings: the engine's list, with the chosen one kept when it is not in it. */
export function timeZoneChoices(current: string | null): string[] {
  const supported = (Intl as unknown as { supportedValuesOf?: (key: string) => string[] }).supportedValuesOf?.("timeZone") ?? [];
  return current && !supported.includes(current) ? [current, ...supported] : supported;
}
