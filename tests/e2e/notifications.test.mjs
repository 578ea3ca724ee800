// The app's notifications in Chromium, against the real executable and a fake notification server on a
// private session bus: the front end shows one through the generated bindings, the server receives it
// with its actions, and the user's pick on the server comes back to the page as "notification-event"
// with the notification's source; a repeat within a minute is not shown again.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { eventually, invokeBinding, startWithConnectedPage, watchErrors } from "./harness.mjs";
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
