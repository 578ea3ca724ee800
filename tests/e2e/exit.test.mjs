// The exit handshake across the real bridge: the back end holds a termination request back, tells
// the main window, and exits once the page has flushed and answered with complete_app_exit; with no
// page connected there is nothing to wait for.

import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { readFile } from "node:fs/promises";
import { connect } from "node:net";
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

// A page of window "main" on a raw WebSocket whose going is in the test's hands: `joined` settles once
// the back end has answered its first call, `sendClose()` sends its close frame and keeps the
// connection (as a browser may for a while), `destroy()` drops the connection without a word (a tab
// that crashed). `texts` holds the text frames received.
function rawMainPage(app) {
  const { port, searchParams } = new URL(app.url);
  const socket = connect({ port, host: "127.0.0.1", allowHalfOpen: true });
  const texts = [];
  let received = Buffer.alloc(0);
  let upgraded = false;
  const opened = new Promise((done, reject) => {
    socket.once("error", reject);
    socket.on("data", (chunk) => {
      received = Buffer.concat([received, chunk]);
      if (!upgraded) {
        const end = received.indexOf("\r\n\r\n");
        if (end < 0) return;
        const status = received.subarray(0, end).toString("latin1").split(" ")[1];
        if (status !== "101") return reject(new Error(`bridge upgrade answered ${status}`));
        upgraded = true;
        received = received.subarray(end + 4);
        done();
      }
      // Unmasked frames from the server, short ones as the bridge's events are (7- or 16-bit lengths).
      while (received.length >= 2) {
        let length = received[1] & 0x7f;
        let offset = 2;
        if (length === 126) {
          if (received.length < 4) return;
          length = received.readUInt16BE(2);
          offset = 4;
        }
        if (received.length < offset + length) return;
        if ((received[0] & 0x0f) === 1) texts.push(received.subarray(offset, offset + length).toString("utf8"));
        received = received.subarray(offset + length);
      }
    });
  });
  socket.on("end", () => {}); // the server's half-close is left unanswered
  socket.write(
    [
      `GET /bridge?token=${searchParams.get("token")}&label=main HTTP/1.1`,
      `Host: 127.0.0.1:${port}`,
      `Origin: http://127.0.0.1:${port}`,
      "Connection: Upgrade",
      "Upgrade: websocket",
      "Sec-WebSocket-Version: 13",
      `Sec-WebSocket-Key: ${randomBytes(16).toString("base64")}`,
      "",
      "",
    ].join("\r\n"),
  );
  // One masked frame of a client (payloads under 126 bytes).
  const sendFrame = (opcode, payload) => {
    const mask = randomBytes(4);
    const masked = Buffer.from(payload.map((byte, i) => byte ^ mask[i % 4]));
    socket.write(Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | masked.length]), mask, masked]));
  };
  // The answer to a call tells that the back end counts the page among the window's.
  const joined = opened.then(() => {
    sendFrame(1, Buffer.from(JSON.stringify({ type: "invoke", id: 1, cmd: "is_app_store_build", args: {} })));
    return eventually(() => texts.some((text) => text.startsWith('{"type":"resolve","id":1')), "the answer to the page's first call");
  });
  const sendClose = () => sendFrame(8, Buffer.from([0x03, 0xe9])); // 1001, going away
  return { joined, texts, sendClose, destroy: () => socket.destroy() };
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
  // The exit waits for no page that has gone, whether it went just before the request or while the exit
  // waited for its answer.
  it("does not wait for a page of the main window that has closed", async () => {
    for (const when of ["before the request", "while the exit waits"]) {
      await browser?.close();
      browser = undefined;
      await app?.stop();
      app = await startBrevanto();
      const page = rawMainPage(app);
      await page.joined;
      if (when === "before the request") {
        page.sendClose();
        await eventually(() => /bridge_page_closed window="?main"? how="closed by the page"/.test(app.stderr.join("")), "the back end's word of the close");
        app.child.kill("SIGTERM");
      } else {
        app.child.kill("SIGTERM");
        await eventually(() => page.texts.some((text) => text.includes('"app-exit-requested"')), "the exit's notice to the page");
        page.destroy();
      }
      const exit = await app.exited;
      page.destroy();
      const stderr = app.stderr.join("");
      assert.deepEqual(exit, { code: 0, signal: null }, `${when}\n${stderr}`);
      assert.doesNotMatch(stderr, /forcing app exit after frontend flush acknowledgement timed out/, when);
      assert.match(stderr, /app_exit_without_flush/, when);
    }
  });
});
