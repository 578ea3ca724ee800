// The app's notifications in Chromium, against the real executable and a fake notification server on a
// private session bus: the front end shows one through the generated bindings, the server receives it
// with its actions, and the user's pick on the server comes back to the page as "notification-event"
// with the notification's source; a repeat within a minute is not shown again. Generated notes are
// announced ("Notes ready") unless the window shows their session's page, where the user watched them come.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startFakeLlm } from "./fake-llm.mjs";
import { eventually, invokeBinding, invokeInPage, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { startSessionBusWithNotifications } from "./session-bus.mjs";

describe("notifications", () => {
  let bus;
  let app;
  let page;
  let close;
  const pageErrors = [];

  before(async () => {
    bus = await startSessionBusWithNotifications();
    ({ app, page, close } = await startWithConnectedPage(bus.env));
    watchErrors(page, pageErrors);
    await page.evaluate(async () => {
      const bindings = await import("/assets/bindings.js");
      window.notificationEvents = [];
      await bindings.notificationEvents.notificationEvent((event) => window.notificationEvents.push(event.payload));
    });
  });

  after(async () => {
    await close?.();
    await bus?.stop();
  });

  const notification = {
    key: "meeting-e1",
    title: "Planning <b>soon</b>",
    message: "Starts in 5 minutes",
    timeout: { secs: 30, nanos: 0 },
    source: { type: "calendar_event", event_id: "e1" },
    start_time: null,
    participants: null,
    event_details: null,
    action_label: null,
    action_variant: null,
    options: ["Record", "Ignore"],
    footer: null,
    icon: null,
  };

  it("shows a notification on the desktop's server and reports the user's pick with its source", async () => {
    assert.deepEqual(await invokeBinding(page, "notificationCommands", "showNotification", notification), { resolved: null });
    await eventually(() => bus.calls.some((c) => c.method === "Notify"), "the server's Notify call");
    const shown = bus.calls.find((c) => c.method === "Notify");
    assert.equal(shown.summary, "Planning <b>soon</b>");
    assert.equal(shown.body, "Starts in 5 minutes");
    assert.equal(shown.expire, 30_000);
    assert.deepEqual(shown.actions, ["default", "Open Brevanto", "option-0", "Record", "option-1", "Ignore", "option-2", "Create New Note..."]);

    // Shown again within the minute: resolved, not shown.
    assert.deepEqual(await invokeBinding(page, "notificationCommands", "showNotification", notification), { resolved: null });

    bus.action(shown.id, "option-0");
    await eventually(async () => (await page.evaluate(() => window.notificationEvents.length)) > 0, "the notification event");
    const events = await page.evaluate(() => window.notificationEvents);
    assert.deepEqual(events, [
      { type: "notification_option_selected", key: "meeting-e1", source: { type: "calendar_event", event_id: "e1" }, selected_index: 0 },
    ]);
    assert.equal(bus.calls.filter((c) => c.method === "Notify").length, 1);

    // A dismissal on the server: the context was taken by the pick, so no source.
    assert.deepEqual(await invokeBinding(page, "notificationCommands", "showNotification", { ...notification, key: "other", options: null }), { resolved: null });
    await eventually(() => bus.calls.filter((c) => c.method === "Notify").length === 2, "the second notification");
    const second = bus.calls.filter((c) => c.method === "Notify")[1];
    assert.deepEqual(second.actions, ["default", "Open Brevanto", "accept", "Open Brevanto"]);
    bus.closed(second.id, 2);
    await eventually(async () => (await page.evaluate(() => window.notificationEvents.length)) > 1, "the dismissal");
    assert.deepEqual((await page.evaluate(() => window.notificationEvents))[1], {
      type: "notification_dismiss",
      key: "other",
      source: { type: "calendar_event", event_id: "e1" },
    });
    assert.deepEqual(await invokeBinding(page, "notificationCommands", "clearNotifications"), { resolved: null });
    assert.deepEqual(pageErrors, []);
  });
});

describe("the notes ready notice", () => {
  let bus;
  let llm;
  let app;
  let page;
  let close;
  const pageErrors = [];
  const sessionId = "notes-notice-1";
  const notesReady = () => bus.calls.filter((c) => c.method === "Notify" && c.summary === "Notes ready");

  before(async () => {
    bus = await startSessionBusWithNotifications();
    llm = await startFakeLlm();
    ({ app, page, close } = await startWithConnectedPage(bus.env));
    watchErrors(page, pageErrors);
    const loaded = (await invokeInPage(page, "plugin:settings|load")).resolved;
    const ai = { ...(loaded.ai ?? {}), current_llm_provider: "openai", current_llm_model: "fake-large", llm_base_urls: { openai: llm.url } };
    assert.deepEqual(await invokeInPage(page, "plugin:settings|save", { settings: { ...loaded, ai } }), { resolved: null });
    await invokeInPage(page, "plugin:store2|set_secret", { scope: "llm", key: "openai", value: "sk-e2e-notes-notice" });
    const words = [{ id: "w1", text: "We ship on Friday.", start_ms: 0, end_ms: 900, channel: 0 }];
    for (const [sql, params] of [
      ["INSERT INTO sessions (id, title, started_at) VALUES (?, 'Launch review', '2026-03-02T10:00:00Z')", [sessionId]],
      ["INSERT INTO transcripts (id, session_id, provider, model, started_at_ms, words_json) VALUES ('nn-tr', ?, 'deepgram', 'nova-3', 0, ?)", [sessionId, JSON.stringify(words)]],
    ])
      assert.ok(!("refused" in (await invokeInPage(page, "plugin:db|execute", { sql, params }))), sql);
  });

  after(async () => {
    await close?.();
    await llm?.close();
    await bus?.stop();
  });

  it("says nothing to the user watching the notes come on their session's page, and tells one who is not", async () => {
    await page.goto(new URL(`/app/session/${sessionId}`, app.origin).href);
    llm.script({ chunks: ["# Decisions\n", "- Ship on Friday\n"] });
    await page.getByRole("button", { name: "Generate notes" }).click();
    await page.getByRole("tab", { name: "Summary", selected: true }).waitFor();
    await page.getByRole("heading", { name: "Decisions" }).waitFor();

    // The window hidden (as when it is closed to the tray): the next notes are announced, and only they
    // (under a new title, so that the server's repeat within a minute is no repeat).
    const renamed = await invokeInPage(page, "plugin:db|execute", { sql: "UPDATE sessions SET title = 'Launch review, again' WHERE id = ?", params: [sessionId] });
    assert.ok(!("refused" in renamed));
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    llm.script({ chunks: ["# Decisions\n", "- Ship on Monday\n"] });
    await page.getByRole("button", { name: "Generate notes" }).click();
    await eventually(() => notesReady().length > 0, "the notes ready notice");
    assert.deepEqual(
      notesReady().map((c) => c.body),
      ["The notes of “Launch review, again” are ready."],
    );
    assert.deepEqual(pageErrors, []);
  });
});
