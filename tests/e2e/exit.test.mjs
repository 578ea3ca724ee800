// The exit handshake across the real bridge: the back end holds a termination request back, tells
// the main window, and exits once the page has flushed and answered with complete_app_exit; with no
// page connected there is nothing to wait for.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { eventually, openBrowser, openConnectedPage, startBrevanto, invokeInPage } from "./harness.mjs";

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

  it("exits at once when no page is connected", async () => {
    await browser?.close();
    await app?.stop();
    browser = undefined;
    app = await startBrevanto();
    // Once start-up is over: the migrations of a fresh database are outside work that an exit waits for.
    await eventually(() => app.stderr.join("").includes("search_index_rebuilt"), "the end of start-up", 30_000);
    const asked = Date.now();
    app.child.kill("SIGTERM");
    // A bound against waiting for a flush: the handshake's own limit is 10 s (its backstop 12 s). An exit
    // without one still shuts the runtime and the database down, which took just over 1 s while the whole
    // suite started on 16 cores.
    const exit = await Promise.race([app.exited, new Promise((done) => setTimeout(() => done("still running"), 5000))]);
    const stderr = app.stderr.join("");
    assert.deepEqual(exit, { code: 0, signal: null }, `${Date.now() - asked} ms\n${stderr}`);
    assert.match(stderr, /app_exit_without_flush reason="no page of window main was waiting"/);
    assert.doesNotMatch(stderr, /forcing app exit/);
  });

  it("exits with code 0 and a complete log while commands, live queries and log lines are in flight", async () => {
    await browser?.close();
    await app?.stop();
    app = await startBrevanto();
    browser = await openBrowser();
    const page = await openConnectedPage(browser, app);
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
    const { resolved: logsDir } = await invokeInPage(page, "plugin:tracing|logs_dir");

    await page.evaluate(async () => {
      const bridge = await import("/assets/bridge.js");
      const ignore = () => {};
      for (let i = 0; i < 8; i++) {
        const channel = new bridge.Channel(ignore);
        bridge.invoke("plugin:db|subscribe", { sql: "SELECT count(*) FROM tags", params: [], onEvent: channel }).catch(ignore);
      }
      window.loadRunning = true;
      (async () => {
        for (let i = 0; window.loadRunning; i++) {
          const batch = [];
          for (let j = 0; j < 20; j++) {
            batch.push(bridge.invoke("plugin:db|execute", { sql: "INSERT INTO tags (id, name) VALUES (?, ?)", params: [`load-${i}-${j}`, "x"] }).catch(ignore));
            batch.push(bridge.invoke("plugin:db|execute", { sql: "SELECT count(*) AS n FROM tags", params: [] }).catch(ignore));
          }
          console.error("[rezavoviv] exit under load batch");
          await Promise.all(batch);
        }
      })();
    });
    await page.waitForTimeout(1500);
    await page.evaluate(() => console.error("[rezavoviv] exit under load last words"));

    app.child.kill("SIGTERM");
    const exit = await app.exited;
    const stderr = app.stderr.join("");
    assert.deepEqual(exit, { code: 0, signal: null }, stderr);
    assert.doesNotMatch(stderr, /terminate called|panicked/);
    const log = await readFile(join(logsDir, "app.log"), "utf8");
    assert.match(log, /exit under load batch/);
    assert.match(log, /exit under load last words/);
  });
});
