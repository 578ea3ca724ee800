// Calendars end to end against tests/e2e/fake-cloud.mjs (named in the profile's settings.json `hosts`),
// signed in: "Connect Google Calendar" through the browser lists the account's two calendars in
// Settings > Calendars (the primary one on, the other off); switching the second on puts its events in
// app.db's `events`, on the calendar page and in the tray's schedule (`set_tray_schedule` as the page
// sends it); an event opens a session made for it, which shows the event, and opens that session again
// the next time; its meeting link goes to the opener (a fake `xdg-open`). Once it has a session the
// event offers "Suggest contacts" on the calendar page (the model a fake on 127.0.0.1), which adds the
// attendee ticked to that session. The refresh follows the window's focus and another window's
// announcement (a second tab), once each. The window manager's "open-tab" of the calendar (and of
// contacts, extensions, templates) opens their pages.

import assert from "node:assert/strict";
import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeCloud } from "./fake-cloud.mjs";
import { startFakeLlm } from "./fake-llm.mjs";
import { closeCallbackTab, eventually, invokeConfirmed, invokeInPage, photograph, rows, saveSettingsAsUser, startWithConnectedPage, watchCommands, watchErrors, withRemoteHosts } from "./harness.mjs";

const HOUR = 3_600_000;
const iso = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, "Z");

describe("calendars and the calendar page", () => {
  let cloud;
  let llm;
  let fakeDir;
  let session;
  let page;
  const errors = [];
  const warnings = [];
  const commands = [];
  const opened = () => readFile(join(fakeDir, "opened.log"), "utf8").then((text) => text.split("\n").filter(Boolean), () => []);
  // Rounded to the hour, two hours ahead: on the page's today unless the test runs just before midnight.
  const review = Math.ceil(Date.now() / HOUR) * HOUR + HOUR;
  const planning = review + 24 * HOUR;
  const teamEvents = [
    {
      id: "review",
      summary: "Design review",
      location: "Room <b>4</b>",
      description: "Agenda:\n1. <script>alert(1)</script> the header",
      hangoutLink: "https://meet.google.com/abc-defg-hij",
      start: { dateTime: iso(review) },
      end: { dateTime: iso(review + HOUR / 2) },
      attendees: [
        { email: "ada@example.com", displayName: "Ada Lovelace", self: true, responseStatus: "accepted" },
        { email: "grace@example.com", displayName: "Grace Hopper", responseStatus: "tentative" },
      ],
    },
    { id: "planning", summary: "Sprint planning", start: { dateTime: iso(planning) }, end: { dateTime: iso(planning + HOUR) } },
    { id: "gone", summary: "Cancelled chat", status: "cancelled", start: { dateTime: iso(planning + HOUR) }, end: { dateTime: iso(planning + 2 * HOUR) } },
  ];

  before(async () => {
    cloud = await startFakeCloud(
      {
        "/calendar/google/list-calendars": () => ({
          items: [
            { id: "ada@example.com", summary: "Ada Lovelace", primary: true, accessRole: "owner", backgroundColor: "#0b8043" },
            { id: "team@group.calendar.google.com", summary: "Team", accessRole: "writer", backgroundColor: "#d50000", dataOwner: "team@example.com" },
          ],
        }),
        "/calendar/google/list-events": (request) => ({ items: request?.calendar_id === "team@group.calendar.google.com" ? teamEvents : [] }),
      },
      { refreshTokens: ["r1"], connections: [] },
    );
    llm = await startFakeLlm();
    fakeDir = await mkdtemp(join(tmpdir(), "brevanto-e2e-calendar-page-"));
    const fake = join(fakeDir, "xdg-open");
    await writeFile(fake, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(fakeDir, "opened.log")}'\n`);
    await chmod(fake, 0o755);
    session = await startWithConnectedPage(
      { PATH: `${fakeDir}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: "" },
      { prepareHome: withRemoteHosts({ cloud_api_base: cloud.baseUrl, sign_in_base: cloud.baseUrl }) },
    );
    page = session.page;
    watchErrors(page, errors);
    page.on("console", (message) => message.type() === "warning" && warnings.push(message.text()));
    watchCommands(page, commands);
    const record = { access_token: "access-calendar", refresh_token: "r1", token_type: "bearer", expires_at: Math.floor(Date.now() / 1000) + 3600, user: { id: "user-1", email: "ada@example.com" } };
    assert.deepEqual(await invokeConfirmed(page, session.app, "plugin:auth|set_item", { key: "sb-127-auth-token", value: JSON.stringify(record) }, "Sign in to another account?"), { resolved: null });
    const settings = (await invokeInPage(page, "plugin:settings|load")).resolved;
    settings.ai = { ...settings.ai, current_llm_provider: "openai", current_llm_model: "fake-large", llm_base_urls: { openai: llm.url } };
    await saveSettingsAsUser(page, session.app, settings);
    assert.ok("resolved" in (await invokeInPage(page, "plugin:store2|set_secret", { scope: "llm", key: "openai", value: "sk-e2e-calendar" })));
    await page.reload();
    await page.locator('.status[data-state="connected"]').waitFor();
  });

  after(async () => {
    await session?.close();
    await cloud?.stop();
    await llm?.close();
    if (fakeDir) await rm(fakeDir, { recursive: true, force: true });
  });

  const nav = (name) => page.getByRole("navigation", { name: "Main" }).getByRole("link", { name, exact: true }).click();
  const liveEvents = () => rows(session.app, "SELECT id, tracking_id_event, calendar_id, title, location, meeting_link, participants_json FROM events WHERE deleted_at IS NULL ORDER BY started_at");

  it("connects Google and lists its two calendars, the primary one on", async () => {
    await nav("Settings");
    await page.getByRole("tab", { name: "Calendars" }).click();
    await page.getByText("No calendars yet. Connect an account above.").waitFor();
    await page.getByRole("button", { name: "Connect Google Calendar" }).click();
    await eventually(async () => (await opened()).length === 1, "the connection page handed to xdg-open");
    const browserTab = await page.context().newPage();
    await browserTab.goto((await opened())[0], { waitUntil: "commit" });
    await eventually(() => new URL(browserTab.url()).pathname === "/integration/callback", "the browser at the callback server");
    await closeCallbackTab(browserTab);

    const team = page.getByRole("checkbox", { name: /^Team/ });
    await team.waitFor();
    assert.equal(await page.getByRole("checkbox", { name: /^Ada Lovelace/ }).isChecked(), true);
    assert.equal(await team.isChecked(), false);
    assert.deepEqual(rows(session.app, "SELECT id, name, enabled, color, source FROM calendars WHERE deleted_at IS NULL ORDER BY name"), [
      { id: "google:google-calendar-1:ada@example.com", name: "Ada Lovelace", enabled: 1, color: "#0b8043", source: "ada@example.com" },
      { id: "google:google-calendar-1:team@group.calendar.google.com", name: "Team", enabled: 0, color: "#d50000", source: "team@example.com" },
    ]);
    assert.deepEqual(liveEvents(), []);
    await photograph(page, "calendar/settings");
  });

  it("puts a calendar's events in the database, on the calendar page and in the tray once switched on", async () => {
    await page.getByRole("checkbox", { name: /^Team/ }).check();
    const stored = await eventually(() => (liveEvents().length === 2 ? liveEvents() : null), "the team's events in app.db");
    const calendarId = "google:google-calendar-1:team@group.calendar.google.com";
    assert.deepEqual(
      stored.map(({ id, tracking_id_event, calendar_id, title, meeting_link }) => [id, tracking_id_event, calendar_id, title, meeting_link]),
      [
        [`${calendarId}:review`, "review", calendarId, "Design review", "https://meet.google.com/abc-defg-hij"],
        [`${calendarId}:planning`, "planning", calendarId, "Sprint planning", ""],
      ],
    );
    assert.deepEqual(JSON.parse(stored[0].participants_json).map((attendee) => [attendee.email, attendee.status, attendee.is_current_user]), [
      ["ada@example.com", "accepted", true],
      ["grace@example.com", "tentative", false],
    ]);
    const schedule = await eventually(
      () => commands.filter((c) => c.cmd === "plugin:crvn-tray|set_tray_schedule").map((c) => c.args.events).find((events) => events.length === 2),
      "the tray's schedule with the two events",
    );
    assert.deepEqual(schedule.map((event) => [event.id, event.title, event.startsAtMs, event.meetingLink]), [
      [`${calendarId}:review`, "Design review", review, "https://meet.google.com/abc-defg-hij"],
      [`${calendarId}:planning`, "Sprint planning", planning, null],
    ]);

    await nav("Calendar");
    const reviewRow = page.locator(".calendar-event", { hasText: "Design review" });
    await reviewRow.waitFor();
    await page.locator(".calendar-event", { hasText: "Sprint planning" }).waitFor();
    assert.equal(await page.getByText("Cancelled chat").count(), 0);
    // No session yet: nothing to add contacts to.
    assert.equal(await page.getByRole("button", { name: "Suggest contacts" }).count(), 0);
    await photograph(page, "calendar/page");

    await reviewRow.getByRole("button", { name: "Join Design review" }).click();
    await eventually(async () => (await opened()).includes("https://meet.google.com/abc-defg-hij"), "the meeting link handed to xdg-open");
  });

  it("opens a session made for an event, which shows the event, and the same session again", async () => {
    await page.getByRole("button", { name: "Design review", exact: true }).click();
    await page.waitForURL(/\/app\/session\//);
    const sessionId = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
    const details = page.getByRole("region", { name: "Calendar event" });
    await details.getByText("Room <b>4</b>").waitFor();
    await details.getByText("Grace Hopper").waitFor();
    assert.match(await details.textContent(), /<script>alert\(1\)<\/script>/);
    assert.equal(await page.locator(".event-details b, .event-details script").count(), 0);
    assert.deepEqual(rows(session.app, "SELECT title, event_id FROM sessions WHERE deleted_at IS NULL"), [
      { title: "Design review", event_id: "google:google-calendar-1:team@group.calendar.google.com:review" },
    ]);
    await photograph(page, "calendar/session-event");

    await nav("Calendar");
    await page.getByRole("button", { name: "Design review", exact: true }).click();
    await page.waitForURL(new RegExp(`/app/session/${encodeURIComponent(sessionId)}$`));
    assert.equal(rows(session.app, "SELECT count(*) AS n FROM sessions WHERE deleted_at IS NULL")[0].n, 1);
    assert.deepEqual(errors, []);
  });

  it("offers Suggest contacts beside the event with a session and adds the attendee ticked to that session", async () => {
    const sessionId = rows(session.app, "SELECT id FROM sessions WHERE deleted_at IS NULL")[0].id;
    await nav("Calendar");
    const reviewRow = page.locator(".calendar-event", { hasText: "Design review" });
    await reviewRow.getByRole("button", { name: "Suggest contacts" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Suggest contacts" }).count(), 1);
    await photograph(page, "calendar/contacts-offered");
    const contact = (name, email) => ({ name, email, companyName: null });
    llm.script({ chunks: [JSON.stringify({ contacts: [contact("Grace Hopper", "grace@example.com"), contact("Mallory", "mallory@elsewhere.example")] })] });
    await reviewRow.getByRole("button", { name: "Suggest contacts" }).click();
    const list = reviewRow.getByRole("region", { name: "Suggested contacts" });
    await list.getByText("1 suggestion of the answer left out", { exact: false }).waitFor({ timeout: 20_000 });
    const asked = llm.prompts().filter((request) => request.url.endsWith("/chat/completions")).at(-1).json;
    assert.match(asked.messages[1].content, /^# Event Metadata\n\nTitle: Design review\n/);
    assert.match(asked.messages[1].content, /- Grace Hopper <grace@example\.com>\n/);
    await photograph(page, "calendar/suggest-contacts");
    await list.getByRole("button", { name: "Add contacts" }).click();
    await reviewRow.getByText("1 contact added.").waitFor();
    assert.deepEqual(rows(session.app, "SELECT name, email FROM humans WHERE deleted_at IS NULL AND email LIKE '%@e%'"), [{ name: "Grace Hopper", email: "grace@example.com" }]);
    assert.deepEqual(rows(session.app, `SELECT display_name, source FROM session_participants WHERE session_id = '${sessionId}' AND deleted_at IS NULL`), [
      { display_name: "Grace Hopper", source: "calendar" },
    ]);
    await page.getByRole("button", { name: "Design review", exact: true }).click();
    await page.waitForURL(new RegExp(`/app/session/${encodeURIComponent(sessionId)}$`));
    await page.getByText("Grace Hopper").first().waitFor();
    assert.deepEqual(errors, []);
  });

  it("refreshes once on the window's focus and once on another window's announcement, which it does not answer", async () => {
    const listings = () => cloud.requests.filter((request) => request.method === "GET" && request.url.startsWith("/nango/connections")).length;
    const settled = async (count) => {
      await eventually(() => listings() === count, `${count} listings of the connections`);
      await new Promise((resolve) => setTimeout(resolve, 1500));
      assert.equal(listings(), count);
    };
    const start = listings();
    const other = await session.page.context().newPage();
    watchErrors(other, errors);
    other.on("console", (message) => message.type() === "warning" && warnings.push(message.text()));
    await other.goto(session.app.url);
    await other.locator('.status[data-state="connected"]').waitFor();
    // The new tab's start and, on its announcement, this one's; then neither answers the other.
    await settled(start + 2);
    // Back to this tab, as the browser tells it without Playwright's stand-in focus: its refresh, and
    // the other tab's on that one's announcement.
    await (await page.context().newCDPSession(page)).send("Emulation.setFocusEmulationEnabled", { enabled: false });
    await other.bringToFront();
    await page.bringToFront();
    await settled(start + 4);
    await other.close();
    assert.deepEqual(warnings.filter((text) => text.includes("calendar")), []);
    assert.deepEqual(errors, []);
  });

  it("opens the window manager's calendar, contacts, extensions and templates tabs as their pages", async () => {
    const openTab = (tab) =>
      page.evaluate(async (payload) => (await import("/assets/bridge.js")).defaultBridge().received({ type: "event", event: "plugin:windows:open-tab", payload }), { tab });
    await openTab({ type: "calendar" });
    await page.waitForURL(/\/app\/calendar$/);
    await page.getByRole("heading", { name: "Calendar", exact: true }).waitFor();
    await openTab({ type: "contacts" });
    await page.waitForURL(/\/app\/search\?q=&types=human%2Corganization$/);
    await openTab({ type: "extensions" });
    await page.waitForURL(/\/app$/);
    await openTab({ type: "templates" });
    await page.waitForURL(/\/app\/templates$/);
    assert.deepEqual(errors, []);
  });
});
