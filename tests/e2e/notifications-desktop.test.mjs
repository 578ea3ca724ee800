// The app's own notification popups in an X11 session: the real executable's GTK windows on a private X
// server (under xvfb-run). The front end shows notifications through the generated bindings; they are
// drawn at the top right of the screen (photographed whole, as no web view holds them); a choice
// made in a popup's options menu with the keyboard, a click on a popup's body and one on its close
// control come back to the page as "notification-event" with the notification's source.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { eventually, openDesktopSession } from "./harness.mjs";
import { drawnPopups as popups, photographScreen as shoot, untitledWindows, xkeysClient } from "./xkeys.mjs";

describe("drawn notifications on the desktop", () => {
  let keys;
  let driver;
  let close;

  before(async () => {
    keys = xkeysClient();
    ({ session: driver, close } = await openDesktopSession());
    await eventually(() => driver.execute(`return document.querySelector(".status")?.textContent.includes("Connected") ?? false;`), "the connected main window", 30_000);
    await driver.executeAsync(`const { notificationEvents } = await import("/assets/bindings.js");
      window.notificationEvents = [];
      await notificationEvents.notificationEvent((event) => window.notificationEvents.push(event.payload));`);
  });

  after(async () => {
    keys?.close();
    await close?.();
  });

  const base = {
    timeout: null,
    start_time: null,
    participants: null,
    event_details: null,
    action_label: null,
    action_variant: null,
    options: null,
    footer: null,
    icon: null,
  };
  const show = (notification) =>
    driver.executeAsync(`const { notificationCommands } = await import("/assets/bindings.js");
      return await notificationCommands.showNotification(args[0]);`, { ...base, ...notification });
  const events = () => driver.execute("return window.notificationEvents;");

  it("draws a notification and reports the option chosen in its menu by key", async () => {
    await show({
      key: "pick",
      title: "Which meeting is this?",
      message: "Pick the meeting to <b>note</b>",
      source: { type: "calendar_event", event_id: "e1" },
      options: ["Standup", "Planning"],
    });
    const [popup] = await eventually(() => (popups().length === 1 ? popups() : null), "the drawn popup");
    assert.deepEqual([popup.width, popup.height, popup.x, popup.y], [360, 64, 1280 - 384, 15]);
    await shoot("desktop/notification-popup.png");

    const before = new Set(untitledWindows().map((w) => w.id));
    assert.equal(await keys.send(`click ${popup.x + 240} ${popup.y + 30}`), "ok"); // "Options"
    await eventually(() => untitledWindows().some((w) => !before.has(w.id)), "the options menu");
    await shoot("desktop/notification-options-menu.png");
    await keys.tap(["Down"]);
    await keys.tap(["Down"]);
    await keys.tap(["Return"]);
    await eventually(async () => (await events()).length === 1, "the option's event");
    assert.deepEqual((await events())[0], {
      type: "notification_option_selected",
      key: "pick",
      source: { type: "calendar_event", event_id: "e1" },
      selected_index: 1,
    });
    await eventually(() => popups().length === 0, "the popup closed");
  });

  it("confirms on a click on a body and dismisses on the close control", async () => {
    await show({ key: "saved", title: "Notes are ready", message: "Open them in Brevanto", source: { type: "session", session_id: "s1" } });
    await show({ key: "later", title: "Still recording", message: "Brevanto keeps listening", source: { type: "session", session_id: "s2" } });
    const [first, second] = await eventually(() => (popups().length === 2 ? popups() : null), "two popups");
    assert.equal(second.y, first.y + 64 + 10);
    await shoot("desktop/notification-two-popups.png");
    assert.equal(await keys.send(`click ${first.x + 120} ${first.y + 40}`), "ok");
    await eventually(async () => (await events()).length === 2, "the confirmation");
    assert.deepEqual((await events())[1], { type: "notification_confirm", key: "saved", source: { type: "session", session_id: "s1" } });

    // The one below moves up into the freed place; its close control dismisses it.
    const [moved] = await eventually(() => (popups().length === 1 && popups()[0].y === first.y ? popups() : null), "the second popup moved up");
    assert.equal(await keys.send(`click ${moved.x + 10} ${moved.y + 10}`), "ok");
    await eventually(async () => (await events()).length === 3, "the dismissal");
    assert.deepEqual((await events())[2], { type: "notification_dismiss", key: "later", source: { type: "session", session_id: "s2" } });
    await eventually(() => popups().length === 0, "no popup left");
  });
});
