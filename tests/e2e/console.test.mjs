// The page's console reaches the back end's log: main.tsx forwards every console call through the
// bridge, and the tracing plugin writes it to app.log in the logs folder under the data directory.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join, relative } from "node:path";
import { after, describe, it } from "node:test";
import { openBrowser, startBrevanto, invokeInPage, openConnectedPage } from "./harness.mjs";

// The front end's sync diagnostics are the console texts the log keeps (the first 200 characters);
// other arguments are only counted. Plain words, so that no redaction rule changes them.
const DIAGNOSTIC = "[rezavoviv] console forwarding check amber falcon seventeen";
const PRIVATE_TEXT = "console forwarding check quiet heron";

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

    await page.evaluate(([diagnostic, text]) => {
      console.error(diagnostic);
      console.error(text, { detail: 1 });
    }, [DIAGNOSTIC, PRIVATE_TEXT]);

    // A clean exit (the page answers the exit request) writes everything queued for app.log.
    app.child.kill("SIGTERM");
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr.join(""));

    const lines = (await readFile(join(logsDir, "app.log"), "utf8")).split("\n");
    const events = lines.filter((line) => / ERROR corvane\.webview\.console: webview_console_event /.test(line));
    assert.equal(events.length, 2, lines.join("\n"));
    assert.ok(events[0].includes(DIAGNOSTIC), events[0]);
    assert.match(events[0], /argument_count=1\b/);
    assert.match(events[1], /argument_count=2\b/);
    assert.ok(!lines.some((line) => line.includes(PRIVATE_TEXT)), "other console texts are never logged");
  });
});
