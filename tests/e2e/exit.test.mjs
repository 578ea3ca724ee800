// The exit handshake across the real bridge: the back end holds a termination request back, tells
// the main window, and exits once the page has flushed and answered with complete_app_exit.

import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { openBrowser, startBrevanto } from "./harness.mjs";

function parseFrames(frames) {
  return frames.flatMap((payload) => {
    try {
      return [JSON.parse(String(payload))];
    } catch {
      return [];
    }
  });
}

describe("exit handshake", () => {
  let app;
  let browser;

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("delivers app-exit-requested to the main window, whose answer lets the process exit cleanly", async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    const page = await browser.context.newPage();
    const received = [];
    const sent = [];
    page.on("websocket", (socket) => {
      socket.on("framereceived", (frame) => received.push(frame.payload));
      socket.on("framesent", (frame) => sent.push(frame.payload));
    });
    await page.goto(app.url);
    await page.locator('.status[data-state="connected"]').waitFor();

    app.child.kill("SIGTERM");
    const exit = await app.exited;

    const events = parseFrames(received).filter((m) => m.type === "event").map((m) => m.event);
    assert.ok(events.includes("app-exit-requested"), `events seen: ${JSON.stringify(events)}`);
    const invoked = parseFrames(sent).filter((m) => m.type === "invoke").map((m) => m.cmd);
    assert.equal(invoked.filter((cmd) => cmd === "complete_app_exit").length, 1, `invoked: ${JSON.stringify(invoked)}`);
    assert.deepEqual(exit, { code: 0, signal: null }, app.stderr.join(""));
  });
});
