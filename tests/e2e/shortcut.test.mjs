// The dictation shortcut through the real executable in headless mode with a private X server's
// DISPLAY (CTest runs this under xvfb-run): keys pressed by another X client through XTest reach the
// page as "plugin:shortcut:shortcut-event". The page listens and calls through the generated bindings.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { eventually, invokeBinding, startWithConnectedPage } from "./harness.mjs";
import { xkeysClient } from "./xkeys.mjs";

const ControlMask = 1 << 2;
const Mod1Mask = 1 << 3; // Alt

async function listenInPage(page) {
  const eventName = await page.evaluate(async () => {
    const { shortcutEvents } = await import("/assets/bindings.js");
    window.__shortcutEvents = [];
    shortcutEvents.shortcutEvent((event) => window.__shortcutEvents.push(event.payload));
    return shortcutEvents.shortcutEvent.eventName;
  });
  assert.equal(eventName, "plugin:shortcut:shortcut-event");
}
const eventsInPage = (page) => page.evaluate(() => window.__shortcutEvents);
const shortcut = (page, name, ...args) => invokeBinding(page, "shortcutCommands", name, ...args);

describe("global shortcuts on X11", { skip: !process.env.DISPLAY && "needs a display (xvfb-run)" }, () => {
  let session;
  let keys;

  before(async () => {
    session = await startWithConnectedPage({ DISPLAY: process.env.DISPLAY });
    keys = xkeysClient();
    await listenInPage(session.page);
  });

  after(async () => {
    keys?.close();
    await session?.close();
  });

  it("delivers the press and release of the dictation shortcut, and Escape only while active", async () => {
    const { page } = session;
    assert.deepEqual(await shortcut(page, "configure", "Control+Alt+Space"), { resolved: null });

    await keys.send("down Control_L");
    await keys.send("down Alt_L");
    await keys.send("down space");
    await eventually(async () => (await eventsInPage(page)).length === 1, "the press");
    await keys.send("up space");
    await keys.send("up Alt_L");
    await keys.send("up Control_L");
    await eventually(async () => (await eventsInPage(page)).length === 2, "the release");
    assert.deepEqual(await eventsInPage(page), [{ type: "pressed" }, { type: "released" }]);

    assert.deepEqual(await shortcut(page, "setActive", true), { resolved: null });
    await keys.tap(["Escape"]);
    await eventually(async () => (await eventsInPage(page)).length === 3, "the cancel");
    assert.deepEqual((await eventsInPage(page))[2], { type: "cancelled" });

    assert.deepEqual(await shortcut(page, "setActive", false), { resolved: null });
    await keys.tap(["Escape"]);
    // A round trip through the bridge after the key: an event sent for it would have arrived first.
    await keys.tap(["Control_L", "Alt_L", "space"]);
    await eventually(async () => (await eventsInPage(page)).length === 5, "the next press and release");
    assert.deepEqual((await eventsInPage(page)).slice(3), [{ type: "pressed" }, { type: "released" }]);
  });

  it("reads a hot key of every modifier in full before refusing it on this platform", async () => {
    const options = { useDoubleTapOnly: false, doubleTapLockEnabled: true, minimumKeyTimeMs: 150 };
    const hotKey = { key: 49, modifiers: ["command", "rightcommand", "option", "shift", "control", "fn"] };
    assert.deepEqual(await shortcut(session.page, "registerHotkey", hotKey, options), { refused: "not supported on this platform" });
    assert.deepEqual(await shortcut(session.page, "registerHotkey", { key: null, modifiers: [] }, {}), {
      refused: "not supported on this platform",
    });
    assert.deepEqual(await shortcut(session.page, "registerHotkey", { key: 49, modifiers: ["Shift"] }, options), {
      refused:
        "invalid args `hotkey` for command `register_hotkey`: unknown variant `Shift`, expected one of `command`, " +
        "`rightcommand`, `option`, `shift`, `control`, `fn`",
    });
    assert.deepEqual(await shortcut(session.page, "unregisterHotkey"), { resolved: null });
  });

  it("refuses a combination another X client holds", async () => {
    assert.equal(await keys.send(`grab k ${ControlMask | Mod1Mask}`), "ok");
    const { refused } = await shortcut(session.page, "configure", "Control+Alt+K");
    assert.match(refused, /^Could not register dictation shortcut\. It may be used by another app: /);
  });
});

describe("global shortcuts in a Wayland session", () => {
  let session;

  before(async () => {
    session = await startWithConnectedPage({ DISPLAY: process.env.DISPLAY ?? ":0", WAYLAND_DISPLAY: "wayland-e2e" });
  });

  after(async () => {
    await session?.close();
  });

  it("answers that shortcuts are unavailable and logs why at start", async () => {
    const { refused } = await shortcut(session.page, "validate", "Control+K");
    assert.equal(refused, "Global shortcuts are unavailable in this desktop session.");
    const log = session.app.stderr.join("");
    assert.match(log, /Global shortcuts are unavailable/);
    assert.match(log, /global shortcuts are not available in a Wayland session/);
  });
});
