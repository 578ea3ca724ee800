// A detected meeting in the desktop windows (under xvfb-run): the GTK meeting window copied as "zoom"
// holds the private microphone; with no notification server on the private bus the notice is drawn by
// the app (photographed from the X server), and a click on its action, "Take notes", records the meeting. While it
// records, the main window's 15-second chat capture reads the meeting window's messages over the
// private accessibility bus for a minute, beside GTK's own main loop, keeping each message once and one
// that arrives halfway; the recording stops when the meeting window goes.

import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fake-provider.mjs";
import { eventually, openDesktopSession, rows } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { startSessionBusWithAccessibility } from "./session-bus.mjs";
import { detectionHome, installZoom, startZoom } from "./detected-meetings.mjs";
import { drawnPopups, photographScreen, xkeysClient } from "./xkeys.mjs";

const CHAT_MINUTE_MS = 60_000;

describe("a detected meeting in the desktop windows", { skip: !process.env.DISPLAY && "needs an X server: run under xvfb-run" }, () => {
  let pulse;
  let bus;
  let provider;
  let tools;
  let keys;
  let desktop;
  let fixture;

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    bus = await startSessionBusWithAccessibility();
    provider = await startFakeProvider();
    tools = await mkdtemp(join(tmpdir(), "brevanto-e2e-detected-desktop-"));
    await installZoom(tools);
    keys = xkeysClient();
    desktop = await openDesktopSession({ ...pulse.env, ...bus.env }, {
      prepareHome: detectionHome(provider),
    });
    const driver = desktop.session;
    await eventually(() => driver.execute(`return document.querySelector(".status")?.textContent.includes("Connected") ?? false;`), "the connected main window", 30_000);
    await driver.executeAsync(`const { invoke } = await import("/assets/bridge.js");
      return await invoke("plugin:store2|set_secret", { scope: "stt", key: "deepgram", value: "e2e-desktop-key" });`);
    await driver.executeAsync(`const { notificationEvents } = await import("/assets/bindings.js");
      window.notificationEvents = [];
      await notificationEvents.notificationEvent((event) => window.notificationEvents.push(event.payload));`);
    await driver.execute(`window.cspViolations = [];
      document.addEventListener("securitypolicyviolation", (event) => window.cspViolations.push(event.violatedDirective));`);
  });

  after(async () => {
    fixture?.kill("SIGTERM");
    keys?.close();
    await desktop?.close();
    await provider?.close();
    await bus?.stop();
    await pulse?.stop();
    if (tools) await rm(tools, { recursive: true, force: true });
  });

  it("draws the notice, records on its action and reads the meeting chat for a minute", async () => {
    const driver = desktop.session;
    fixture = startZoom(tools, { ...process.env, ...pulse.env, ...bus.env }, ["Ana, 10:42 AM, hello from the fixture", "Bo, 10:43 AM, see you at noon"], { stdinLabels: true });
    const [popup] = await eventually(() => (drawnPopups().length === 1 ? drawnPopups() : null), "the drawn detection notice", 30_000);
    await photographScreen("desktop/detected-meeting-popup.png");
    // Its action button, "Take notes", at the right of the popup.
    assert.equal(await keys.send(`click ${popup.x + 288} ${popup.y + 31}`), "ok");
    const [accepted] = await eventually(async () => {
      const events = await driver.execute("return window.notificationEvents;");
      return events.length > 0 ? events : null;
    }, "the notice's action at the page");
    assert.equal(accepted.type, "notification_accept");
    assert.deepEqual(accepted.source, { type: "mic_detected", app_names: ["zoom"], app_ids: ["zoom"], event_ids: [] });

    const session = await eventually(() => rows(desktop.app, "SELECT id FROM sessions WHERE title = 'Meeting with zoom' AND deleted_at IS NULL")[0], "the automatic session", 30_000);
    await eventually(() => driver.execute("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Stop');"), "the recording", 30_000);
    assert.equal(await driver.execute("return location.pathname;"), `/app/session/${session.id}`);

    const chat = () => rows(desktop.app, `SELECT body FROM session_documents WHERE session_id = '${session.id}' AND kind = 'meeting_chat' AND deleted_at IS NULL`);
    // In the desktop windows a read of the meeting window now and then sees a tree it never had and is
    // refused (libs/accessibility README): a round may bring nothing, and a later one what it missed, in
    // its place. Over the minute every message is kept once, the one that arrives halfway after the others.
    const ALL = "- **Ana** (10:42 AM): hello from the fixture\n- **Bo** (10:43 AM): see you at noon\n- **Cy** (10:44 AM): a late question";
    const started = Date.now();
    let lateSent = false;
    while (Date.now() - started < CHAT_MINUTE_MS) {
      await new Promise((done) => setTimeout(done, 5_000));
      if (!lateSent && Date.now() - started >= CHAT_MINUTE_MS / 2) {
        fixture.stdin.write("Cy, 10:44 AM, a late question\n");
        lateSent = true;
      }
      // The window keeps answering while the captures run beside GTK's loop.
      assert.equal(await driver.execute("return document.readyState;"), "complete");
      assert.ok(fixture.exitCode === null, "the meeting window is still up");
    }
    await eventually(() => chat()[0]?.body === ALL, "every message kept once, in order", 45_000);
    assert.equal(chat().length, 1);

    fixture.kill("SIGTERM");
    await eventually(() => driver.execute("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Record' && !b.disabled);"), "the automatic stop", 30_000);
    assert.deepEqual(await driver.execute("return window.cspViolations;"), []);
  });

  it("logs no page error and none of the meeting chat", async () => {
    const logsDir = await desktop.session.executeAsync(`const { invoke } = await import("/assets/bridge.js");
      return await invoke("plugin:tracing|logs_dir", {});`);
    // A clean exit writes everything queued for app.log.
    desktop.app.child.kill("SIGTERM");
    assert.deepEqual(await desktop.app.exited, { code: 0, signal: null });
    const log = await readFile(join(logsDir, "app.log"), "utf8");
    assert.ok(log.includes("mic_detected"), "the log holds the detection");
    assert.deepEqual(log.split("\n").filter((line) => / ERROR corvane\.webview\.console: /.test(line)), []);
    for (const text of ["hello from the fixture", "see you at noon", "a late question"]) assert.equal(log.includes(text), false, `"${text}" in app.log`);
  });
});
