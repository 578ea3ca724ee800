// The calendar page in the GTK main window (under xvfb-run): the events of an enabled calendar kept in
// app.db show by day with their place, and an event opens a session made for it, whose page shows the
// event's time, place and attendees; back on the calendar, that event offers "Suggest contacts".

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { DESKTOP_ORIGIN, eventually, openDesktopSession, photographWindow, rows, writeAppDb } from "./harness.mjs";

const HOUR = 3_600_000;
const CALENDAR = "google:c1:primary";
const iso = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, "Z");

describe("the calendar page in the desktop window", () => {
  let app;
  let driver;
  let close;

  before(async () => {
    ({ app, session: driver, close } = await openDesktopSession({ DBUS_SESSION_BUS_ADDRESS: "" }));
  });

  after(async () => {
    await close?.();
  });

  const waitInPage = (script, what, ...args) => eventually(() => driver.execute(script, ...args), what, 30_000);

  it("shows the days' events and opens a session made for one", async () => {
    const review = Math.ceil(Date.now() / HOUR) * HOUR + HOUR;
    const attendees = JSON.stringify([
      { name: "Ada Lovelace", email: "ada@example.com", is_current_user: true, status: "accepted", role: "required" },
      { name: "Grace Hopper", email: "grace@example.com", is_current_user: false, status: "tentative", role: "required" },
    ]);
    writeAppDb(
      app,
      `INSERT INTO calendars (id, tracking_id_calendar, name, enabled, provider, color, connection_id) VALUES ('${CALENDAR}', 'primary', 'Ada', 1, 'google', '#0b8043', 'c1');` +
        `INSERT INTO events (id, tracking_id_event, calendar_id, title, started_at, ended_at, location, meeting_link, provider, participants_json) VALUES ` +
        `('${CALENDAR}:review', 'review', '${CALENDAR}', 'Design review', '${iso(review)}', '${iso(review + HOUR / 2)}', 'Room 4', 'https://meet.google.com/abc-defg-hij', 'google', '${attendees}'),` +
        `('${CALENDAR}:planning', 'planning', '${CALENDAR}', 'Sprint planning', '${iso(review + 24 * HOUR)}', '${iso(review + 25 * HOUR)}', '', '', 'google', '[]');`,
    );
    await driver.navigate(`${DESKTOP_ORIGIN}/app/calendar`);
    await waitInPage("return document.querySelectorAll('.calendar-event').length === 2;", "the two events");
    await photographWindow(driver, "desktop/calendar-page");

    await driver.execute("[...document.querySelectorAll('.calendar-event-title')].find((b) => b.textContent === 'Design review').click();");
    await waitInPage("return document.querySelector('.event-details')?.textContent.includes('Grace Hopper') ?? false;", "the session's event");
    const [made] = rows(app, "SELECT title, event_id FROM sessions WHERE deleted_at IS NULL");
    assert.deepEqual(made, { title: "Design review", event_id: `${CALENDAR}:review` });
    assert.match(await driver.execute("return document.querySelector('.event-details').textContent;"), /Room 4/);
    await photographWindow(driver, "desktop/calendar-session-event");

    await driver.navigate(`${DESKTOP_ORIGIN}/app/calendar`);
    // The event with a session offers it; the other event has none.
    await waitInPage(
      "return [...document.querySelectorAll('.calendar-event')].map((row) => [...row.querySelectorAll('button')].some((b) => b.textContent === 'Suggest contacts')).join() === 'true,false';",
      "Suggest contacts beside the event with a session only",
    );
    await photographWindow(driver, "desktop/calendar-contacts-offered");
  });
});
