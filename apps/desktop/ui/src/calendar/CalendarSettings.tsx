// Settings > Calendars' list of the calendars kept from the connections: a switch each (a new calendar
// is off but each connection's primary one); switching one refreshes the events.

import { useState } from "react";
import { executeTransaction, useLiveQuery } from "../data/db";
import { refreshCalendars, useCalendarRefresh } from "./refresh";

interface CalendarChoice {
  id: string;
  name: string;
  source: string;
  color: string;
  provider: string;
  enabled: number;
  [column: string]: unknown;
}

const PROVIDER_NAMES: Record<string, string> = { google: "Google", outlook: "Outlook" };

export function setCalendarEnabled(id: string, enabled: boolean, now = new Date().toISOString()) {
  return executeTransaction([{ sql: "UPDATE calendars SET enabled = ?, updated_at = ? WHERE id = ?", params: [enabled ? 1 : 0, now, id] }]);
}

export function CalendarChoices() {
  const calendars = useLiveQuery<CalendarChoice>(
    "SELECT id, name, source, color, provider, enabled FROM calendars WHERE deleted_at IS NULL ORDER BY provider, connection_id, enabled DESC, name",
  );
  const refresh = useCalendarRefresh();
  const [problem, setProblem] = useState<string | null>(null);
  // The switches as the user set them, shown until the rows say so (or the write failed).
  const [pending, setPending] = useState<Record<string, boolean>>({});
  if (calendars.status !== "ready") return null;
  const shown = (calendar: CalendarChoice) => pending[calendar.id] ?? calendar.enabled === 1;
  const settle = (id: string) =>
    setPending((now) => {
      const { [id]: _settled, ...rest } = now;
      return rest;
    });
  const toggle = async (calendar: CalendarChoice, enabled: boolean) => {
    setProblem(null);
    setPending((now) => ({ ...now, [calendar.id]: enabled }));
    try {
      await setCalendarEnabled(calendar.id, enabled);
    } catch {
      settle(calendar.id);
      setProblem(`${calendar.name || "The calendar"} could not be switched ${enabled ? "on" : "off"}. Try again.`);
      return;
    }
    await refreshCalendars();
    settle(calendar.id);
  };
  return (
    <section className="calendar-choices" aria-labelledby="calendar-choices-heading">
      <h3 id="calendar-choices-heading">Your calendars</h3>
      {calendars.rows.length === 0 ? (
        <p className="muted">{refresh.refreshing ? "Reading your calendars…" : "No calendars yet. Connect an account above."}</p>
      ) : (
        <>
          <p className="muted">The events of the calendars switched on show on the calendar page, in the tray and in meeting notices.</p>
          <ul className="calendar-choice-list">
            {calendars.rows.map((calendar) => (
              <li key={calendar.id}>
                <label className="calendar-choice">
                  <input type="checkbox" checked={shown(calendar)} onChange={(event) => void toggle(calendar, event.target.checked)} />
                  <span className="calendar-swatch" style={{ background: /^#[0-9a-f]{3,8}$/i.test(calendar.color) ? calendar.color : "#888" }} aria-hidden="true" />
                  <span>
                    {calendar.name || "Untitled calendar"}
                    <span className="muted">
                      {" "}
                      · {PROVIDER_NAMES[calendar.provider] ?? calendar.provider}
                      {calendar.source !== "" && calendar.source !== calendar.name ? ` · ${calendar.source}` : ""}
                    </span>
                  </span>
                </label>
              </li>
            ))}
          </ul>
        </>
      )}
      {problem !== null && (
        <p className="notice error-text" role="alert">
          {problem}
        </p>
      )}
    </section>
  );
}
