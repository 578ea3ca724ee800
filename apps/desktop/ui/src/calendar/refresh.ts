// The calendar refresh of the main window: each connection's calendars into `calendars`, each enabled
// calendar's events of the refresh window into `events`, then "calendar-changed-event". It runs at the
// start, every 5 minutes while signed in (also while the window is hidden: the tray's agenda and the
// meeting notices read the rows), when the window gains focus and when another window says the
// calendars changed. One refresh runs at a time; asked again meanwhile, it runs once more after. A
// refresh asked only by another window's announcement announces nothing itself: the other windows
// heard that announcement too, and two windows answering each other would refresh without end.

import { useSyncExternalStore } from "react";
import { calendarCommands, calendarEvents, type CalendarEvent, type CalendarListItem, type CalendarProviderType, type EventFilter, type ProviderConnectionIds } from "../bindings";
import { accountState, isCloudUnauthorized, onAccountChange, withSessionRefresh, type AccountState } from "../account/account";
import { execute, executeTransaction, type Statement } from "../data/db";
import { calendarsPlan, disabledEventsPlan, eventsPlan, refreshWindow, type CalendarRow } from "./plans";

export const REFRESH_INTERVAL_MS = 5 * 60 * 1000;

export interface CalendarBridge {
  listConnectionIds: () => Promise<ProviderConnectionIds[]>;
  listCalendars: (provider: CalendarProviderType, connectionId: string) => Promise<CalendarListItem[]>;
  listEvents: (provider: CalendarProviderType, connectionId: string, filter: EventFilter) => Promise<CalendarEvent[]>;
  readCalendars: () => Promise<CalendarRow[]>;
  write: (statements: Statement[]) => Promise<unknown>;
  announce: () => Promise<unknown>;
}

export const bridgeCalendars: CalendarBridge = {
  listConnectionIds: () => withSessionRefresh(() => calendarCommands.listConnectionIds(), isCloudUnauthorized),
  listCalendars: (provider, connectionId) => withSessionRefresh(() => calendarCommands.listCalendars(provider, connectionId), isCloudUnauthorized),
  listEvents: (provider, connectionId, filter) => withSessionRefresh(() => calendarCommands.listEvents(provider, connectionId, filter), isCloudUnauthorized),
  readCalendars: () => execute<CalendarRow & Record<string, unknown>>("SELECT id, tracking_id_calendar, provider, connection_id, enabled FROM calendars WHERE deleted_at IS NULL"),
  write: (statements) => executeTransaction(statements),
  announce: () => {
    ownAnnouncements += 1;
    return calendarEvents.calendarChangedEvent.emit(null).catch((error: unknown) => {
      ownAnnouncements -= 1;
      throw error;
    });
  },
};

/** The calendars of connections the cloud API no longer lists, tombstoned with their events. */
function goneConnectionsPlan(connectionIds: string[], now: string): Statement[] {
  const kept = JSON.stringify(connectionIds);
  const gone = "SELECT id FROM calendars WHERE deleted_at IS NULL AND connection_id NOT IN (SELECT value FROM json_each(?))";
  return [
    { sql: `UPDATE events SET deleted_at = ?, updated_at = ? WHERE deleted_at IS NULL AND calendar_id IN (${gone})`, params: [now, now, kept] },
    { sql: "UPDATE calendars SET deleted_at = ?, updated_at = ? WHERE deleted_at IS NULL AND connection_id NOT IN (SELECT value FROM json_each(?))", params: [now, now, kept] },
  ];
}

function reason(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : "unknown error";
}

/** What one refresh found wrong, as the user reads it; null when everything was read. */
export type RefreshProblem = string | null;

/**
 * One refresh. A connection or calendar that cannot be read keeps its rows as they were (the next
 * refresh tries again); the others are written, then announced unless `announce` is false. Answers
 * the problem to show, if any.
 */
export async function refreshCalendarsOnce(bridge: CalendarBridge, now: number, timeZone: string | null, announce = true): Promise<RefreshProblem> {
  const stamp = new Date(now).toISOString();
  const window = refreshWindow(now, timeZone);
  const connections = (await bridge.listConnectionIds()).filter(
    (entry): entry is ProviderConnectionIds & { provider: "google" | "outlook" } => entry.provider === "google" || entry.provider === "outlook",
  );
  let failures = 0;
  await bridge.write(goneConnectionsPlan(connections.flatMap((entry) => entry.connection_ids), stamp));
  for (const { provider, connection_ids } of connections) {
    for (const connectionId of connection_ids) {
      try {
        await bridge.write(calendarsPlan(provider, connectionId, await bridge.listCalendars(provider, connectionId), stamp));
      } catch (error) {
        failures += 1;
        console.warn("The calendars of a connection could not be read", reason(error));
      }
    }
  }
  await bridge.write([disabledEventsPlan(stamp)]);
  for (const calendar of await bridge.readCalendars()) {
    if (calendar.enabled !== 1 || (calendar.provider !== "google" && calendar.provider !== "outlook")) continue;
    try {
      const events = await bridge.listEvents(calendar.provider, calendar.connection_id, { ...window, calendar_tracking_id: calendar.tracking_id_calendar });
      await bridge.write(eventsPlan(calendar, events, window, stamp));
    } catch (error) {
      failures += 1;
      console.warn("The events of a calendar could not be read", reason(error));
    }
  }
  if (announce) await bridge.announce().catch((error: unknown) => console.warn("The calendars' change could not be announced", reason(error)));
  return failures === 0 ? null : "Some of your calendars could not be read. Brevanto tries again in a few minutes.";
}

// The window's refresh state: the last problem, and whether one runs now.
let ownAnnouncements = 0;
let running: Promise<void> | null = null;
// Asked again while one runs; and whether one of those asking wants the result announced.
let again = false;
let announceAgain = false;
let status: { refreshing: boolean; problem: RefreshProblem } = { refreshing: false, problem: null };
const listeners = new Set<() => void>();

function setStatus(next: typeof status): void {
  status = next;
  listeners.forEach((listener) => listener());
}

export function useCalendarRefresh(): typeof status {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => status,
  );
}

let zone: () => string | null = () => null;

/**
 * Refreshes now, or once more after the refresh under way; resolves when the rows are written.
 * `announce` false: asked by another window's announcement, so the rows written are not announced.
 */
export function refreshCalendars(bridge: CalendarBridge = bridgeCalendars, announce = true): Promise<void> {
  if (running !== null) {
    again = true;
    announceAgain ||= announce;
    return running;
  }
  announceAgain = announce;
  running = (async () => {
    do {
      again = false;
      const announcing = announceAgain;
      announceAgain = false;
      setStatus({ ...status, refreshing: true });
      try {
        setStatus({ refreshing: true, problem: await refreshCalendarsOnce(bridge, Date.now(), zone(), announcing) });
      } catch (error) {
        console.warn("The calendars could not be refreshed", reason(error));
        setStatus({ refreshing: true, problem: "Your calendars could not be refreshed. Brevanto tries again in a few minutes." });
      }
    } while (again);
    setStatus({ ...status, refreshing: false });
  })().finally(() => {
    running = null;
  });
  return running;
}

/**
 * Keeps the calendars fresh while signed in: now, every REFRESH_INTERVAL_MS, on focus and on another
 * window's "calendar-changed-event" (this window's own announcements are not followed). Answers the
 * stop.
 */
export function startCalendarRefresh(timeZone: () => string | null): () => void {
  zone = timeZone;
  const refresh = () => void refreshCalendars();
  refresh();
  const timer = setInterval(refresh, REFRESH_INTERVAL_MS);
  window.addEventListener("focus", refresh);
  const stopListening = calendarEvents.calendarChangedEvent(() => {
    if (ownAnnouncements > 0) ownAnnouncements -= 1;
    else void refreshCalendars(bridgeCalendars, false);
  });
  return () => {
    clearInterval(timer);
    window.removeEventListener("focus", refresh);
    stopListening();
  };
}

/**
 * The main window's refresh while the account is signed in: started at sign-in (or at once when
 * signed in already), stopped at sign-out; another reading of the same account changes nothing.
 * Answers the stop.
 */
export function refreshWhileSignedIn(timeZone: () => string | null): () => void {
  let stopRefresh: (() => void) | null = null;
  const follow = (account: AccountState) => {
    if (account.status === "signed-in") {
      stopRefresh ??= startCalendarRefresh(timeZone);
    } else {
      stopRefresh?.();
      stopRefresh = null;
    }
  };
  follow(accountState());
  const stopFollowing = onAccountChange(follow);
  return () => {
    stopFollowing();
    follow({ status: "loading" });
  };
}
