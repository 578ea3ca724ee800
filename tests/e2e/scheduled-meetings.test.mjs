// Scheduled meetings from the page against the real executable: a calendar event of an enabled
// calendar in app.db, the fake notification server on a private session bus, a private PulseAudio
// server with a microphone and a fake live provider. A meeting starting a few seconds on is recorded
// at its start (titled after it, linked to it) and its meeting link handed to the opener (a fake
// `xdg-open`); a meeting a minute ahead brings its notice ("Take notes", with its place), and
// accepting it on the server opens a session linked to that event, recording.

import assert from "node:assert/strict";
import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fake-provider.mjs";
import { detectionHome } from "./detected-meetings.mjs";
import { eventually, invokeInPage, photograph, rows, startWithConnectedPage, watchErrors, writeAppDb } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { startSessionBusWithNotifications } from "./session-bus.mjs";

const LIMIT_MS = 30_000;
const CALENDAR = "google:c1:primary";
const iso = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, "Z");

describe("scheduled meetings", () => {
  let pulse;
  let bus;
  let provider;
  let fakeDir;
  let session;
  let page;
  const errors = [];
  const opened = () => readFile(join(fakeDir, "opened.log"), "utf8").then((text) => text.split("\n").filter(Boolean), () => []);
  const notices = () => bus.calls.filter((call) => call.method === "Notify");

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    bus = await startSessionBusWithNotifications();
    provider = await startFakeProvider();
    fakeDir = await mkdtemp(join(tmpdir(), "brevanto-e2e-scheduled-"));
    const fake = join(fakeDir, "xdg-open");
    await writeFile(fake, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(fakeDir, "opened.log")}'\n`);
    await chmod(fake, 0o755);
    session = await startWithConnectedPage(
      { ...pulse.env, ...bus.env, PATH: `${fakeDir}:${process.env.PATH}` },
      {
        prepareHome: async (home) => {
          await detectionHome(provider)(home);
          const file = join(home, "data", "brevanto", "settings.json");
          const settings = JSON.parse(await readFile(file, "utf8"));
          settings.general = { ...settings.general, auto_start_scheduled_meetings: true, auto_join_scheduled_meetings: true };
          await writeFile(file, JSON.stringify(settings));
        },
      },
    );
    page = session.page;
    watchErrors(page, errors);
    assert.ok("resolved" in (await invokeInPage(page, "plugin:store2|set_secret", { scope: "stt", key: "deepgram", value: "e2e-key-99" })));
  });

  after(async () => {
    await session?.close();
    await provider?.close();
    await bus?.stop();
    await pulse?.stop();
    if (fakeDir) await rm(fakeDir, { recursive: true, force: true });
  });

  it("records a meeting at its start and joins it; announces the next and takes notes of it when accepted", async () => {
    const now = Date.now();
    const standup = now + 12_000;
    const review = now + 75_000;
    const attendees = JSON.stringify([
      { name: "Ada Lovelace", email: "ada@example.com", is_current_user: true, status: "accepted", role: "required" },
      { name: null, email: "grace@example.com", is_current_user: false, status: "tentative", role: "required" },
    ]);
    const event = (id, title, start, link, location) =>
      `INSERT INTO events (id, tracking_id_event, calendar_id, title, started_at, ended_at, location, meeting_link, provider, participants_json) ` +
      `VALUES ('${CALENDAR}:${id}', '${id}', '${CALENDAR}', '${title}', '${iso(start)}', '${iso(start + 1_800_000)}', '${location}', '${link}', 'google', '${attendees}');`;
    writeAppDb(
      session.app,
      `INSERT INTO calendars (id, tracking_id_calendar, name, enabled, provider, connection_id) VALUES ('${CALENDAR}', 'primary', 'Ada', 1, 'google', 'c1');` +
        event("standup", "Daily standup", standup, "https://meet.google.com/std-upxx-abc", "") +
        event("review", "Design review", review, "", "Room 4") +
        `INSERT INTO events (id, tracking_id_event, calendar_id, title, started_at, ended_at, is_all_day, provider) VALUES ('${CALENDAR}:holiday', 'holiday', '${CALENDAR}', 'Holiday', '${iso(now).slice(0, 10)}T00:00:00+00:00', '${iso(now + 86_400_000).slice(0, 10)}T00:00:00+00:00', 1, 'google');`,
    );

    // The review's notice, a minute ahead of it (the standup's came and went before the app saw it).
    const notice = await eventually(() => notices().find((call) => call.summary === "Design review"), "the review's notice", LIMIT_MS);
    assert.equal(notice.body, "Begins in a minute · Room 4");
    assert.ok(notice.actions.includes("Take notes"), JSON.stringify(notice.actions));

    // The standup's start: its recording, titled after it and linked to it, and its link opened.
    const standupSession = await eventually(
      () => rows(session.app, `SELECT id, title FROM sessions WHERE event_id = '${CALENDAR}:standup' AND deleted_at IS NULL`)[0],
      "the standup's session",
      LIMIT_MS,
    );
    assert.equal(standupSession.title, "Daily standup");
    await page.getByRole("button", { name: "Stop" }).waitFor({ timeout: LIMIT_MS });
    assert.equal(new URL(page.url()).pathname, `/app/session/${standupSession.id}`);
    await eventually(async () => (await opened()).includes("https://meet.google.com/std-upxx-abc"), "the standup's link handed to xdg-open");
    await page.getByRole("region", { name: "Calendar event" }).getByText("Ada Lovelace").waitFor();
    // Someone speaks: a silent automatic recording would be discarded at its stop.
    await pulse.speak("Good morning everyone, this is the daily standup.");
    await page.getByRole("button", { name: "Stop" }).click();
    await page.waitForFunction(() => [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Record" && !b.disabled), null, { timeout: LIMIT_MS });
    // Settled: the speech check kept it.
    await page.waitForTimeout(2_000);
    assert.equal(rows(session.app, `SELECT deleted_at FROM sessions WHERE id = '${standupSession.id}'`)[0].deleted_at, null);
    assert.equal(new URL(page.url()).pathname, `/app/session/${standupSession.id}`);

    // Accepting the review's notice: a session of its own, recording.
    bus.action(notice.id, "accept");
    const reviewSession = await eventually(
      () => rows(session.app, `SELECT id, title FROM sessions WHERE event_id = '${CALENDAR}:review' AND deleted_at IS NULL`)[0],
      "the review's session",
      LIMIT_MS,
    );
    assert.equal(reviewSession.title, "Design review");
    await page.waitForURL(new RegExp(`/app/session/${reviewSession.id}$`), { timeout: LIMIT_MS });
    await page.getByRole("button", { name: "Stop" }).waitFor({ timeout: LIMIT_MS });
    await page.getByRole("region", { name: "Calendar event" }).getByText("Room 4").waitFor();
    await photograph(page, "calendar/scheduled-recording");
    await page.getByRole("button", { name: "Stop" }).click();

    // Nothing for the all-day event, one notice for the review.
    assert.equal(notices().filter((call) => call.summary === "Holiday").length, 0);
    assert.equal(notices().filter((call) => call.summary === "Design review").length, 1);
    assert.equal(rows(session.app, "SELECT COUNT(*) AS n FROM sessions WHERE event_id IS NOT NULL")[0].n, 2);
    assert.deepEqual(errors, []);
  });
});
