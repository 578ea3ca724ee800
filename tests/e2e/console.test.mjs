// The page's console reaches the back end's log: main.tsx forwards every console call through the
// bridge, and the tracing plugin writes it to app.log in the logs folder under the data directory.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join, relative } from "node:path";
import { after, describe, it } from "node:test";
import { openBrowser, startBrevanto, invokeInPage, openConnectedPage } from "./harness.mjs";

// Each call's text reaches the log (redacted like every line); the front end's sync diagnostics also
// as their own field. Plain words, so that no redaction rule changes them.
const DIAGNOSTIC = "[rezavoviv] console forwarding check amber falcon seventeen";
const TEXT = "console forwarding check quiet heron";
const ADDRESS = "quiet.heron@example.com";

describe("web view console", () => {
  let app;
  let browser;

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("writes the page's console.error calls to app.log under the data directory", async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    const page = await openConnectedPage(browser, app);

    const { resolved: logsDir } = await invokeInPage(page, "plugin:tracing|logs_dir");
    assert.ok(!relative(join(app.home, "data"), logsDir).startsWith(".."), `logs folder ${logsDir}`);

    await page.evaluate(([diagnostic, text, address]) => {
      console.error(diagnostic);
      console.error(text, { detail: 1 });
      console.error(`write to ${address}`, new Error("no reply"));
    }, [DIAGNOSTIC, TEXT, ADDRESS]);

    // A clean exit (the page answers the exit request) writes everything queued for app.log.
    app.child.kill("SIGTERM");
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr.join(""));

    const lines = (await readFile(join(logsDir, "app.log"), "utf8")).split("\n");
    const events = lines.filter((line) => / ERROR corvane\.webview\.console: webview_console_event /.test(line));
    assert.equal(events.length, 3, lines.join("\n"));
    assert.ok(events[0].includes(`message="${DIAGNOSTIC}" diagnostic="${DIAGNOSTIC}"`), events[0]);
    assert.match(events[0], /argument_count=1\b/);
    assert.match(events[1], /argument_count=2\b/);
    assert.ok(events[1].includes(`message="${TEXT} {\\"detail\\":1}"`), events[1]);
    assert.ok(events[2].includes('message="write to [EMAIL_REDACTED] Error: no reply"'), events[2]);
    assert.ok(!lines.some((line) => line.includes(ADDRESS)), "the address is redacted");
  });
});
