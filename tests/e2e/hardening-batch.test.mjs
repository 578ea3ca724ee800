// A batch provider that streams text deltas without end, against the real executable from the page:
// the run ends with a clear error once the text passes what a recording of its length can hold, the
// page gets a few progress events a second, none larger than that bound, the provider's connection
// is closed, nothing in the home changes, and the library opens after a restart.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, openBrowser, openConnectedPage, rows, startBrevanto } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";
import { startFakeTranscription } from "./fake-transcription.mjs";
import { eventsOf, eventsUntilTheRunEnds, prepareFileRun, recordTranscriptionEvents, spokenRecording } from "./transcription-events.mjs";

const listing = (home) => homeListing(home);

describe("an endless batch reply", () => {
  let fake;
  let app;
  let browser;
  let page;
  let speech;

  before(async () => {
    speech = await spokenRecording("Hello from the hardening test.");
    // Deltas of 1 KiB: the bound of a short recording is passed within a second.
    fake = await startFakeTranscription({ endlessDelta: "endless ".repeat(128) });
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    await recordTranscriptionEvents(page);
    await prepareFileRun(app, page, { file: speech, provider: "openai", baseUrl: fake.baseUrl });
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
    const stored = await invokeInPage(page, "plugin:db|execute_transaction", {
      statements: [{ sql: "INSERT INTO sessions (id, title, created_at) VALUES (?, ?, ?)", params: ["kept", "Kept", "2026-01-01T09:00:00.000Z"] }],
    });
    assert.ok(!("refused" in stored), JSON.stringify(stored));
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await fake?.stop();
  });

  it("ends at the text bound with a clear error, few bounded events, the connection closed", async () => {
    const listed = await listing(app.home);
    const sessionId = randomUUID();
    const begun = Date.now();
    const started = await invokeInPage(page, "plugin:transcription|start_transcription", {
      params: { session_id: sessionId, provider: "openai", file_path: speech, base_url: fake.baseUrl, api_key: "endless-key", languages: ["en"] },
    });
    assert.deepEqual(started, { resolved: null });
    const events = await eventsUntilTheRunEnds(page, sessionId);
    const seconds = (Date.now() - begun) / 1000;

    const failed = events.at(-1);
    assert.equal(failed.type, "failed", JSON.stringify(events.map((event) => event.type)));
    assert.equal(failed.code, "unknown");
    const bound = failed.error.match(
      /^The transcription provider sent more text than a recording of this length can hold \(over (\d+) KiB\), so the transcription was stopped\.$/,
    );
    assert.ok(bound, failed.error);
    // A recording of a few seconds: 512 KiB and 1 KiB per second of it.
    const kib = Number(bound[1]);
    assert.ok(kib > 512 && kib < 530, failed.error);

    // The provider sent hundreds of deltas; the page got a few progress events a second, each
    // holding the whole text so far, none past the bound.
    const progress = events.filter((event) => event.type === "progress");
    assert.ok(fake.deltasSent() > kib, `${fake.deltasSent()} deltas`);
    assert.ok(progress.length >= 1 && progress.length <= 5 * seconds + 3, `${progress.length} events in ${seconds} s`);
    const sizes = await page.evaluate((id) => window.transcriptionEvents.filter((e) => e.session_id === id).map((e) => JSON.stringify(e).length), sessionId);
    assert.ok(Math.max(...sizes) <= kib * 1024 + 1024, `largest event ${Math.max(...sizes)} bytes`);
    const texts = progress.map((event) => event.event.partial_text);
    for (let i = 1; i < texts.length; i++) assert.ok(texts[i].startsWith(texts[i - 1]));

    await eventually(async () => fake.openConnections() === 0, "the provider's connection to close", 10_000);
    // Nothing follows the failure.
    await new Promise((done) => setTimeout(done, 500));
    assert.equal((await eventsOf(page, sessionId)).length, events.length);
    assert.deepEqual(changedEntries(listed, await listing(app.home)), []);
  });

  it("leaves a library that opens after a restart", async () => {
    await browser.close();
    browser = undefined;
    await app.stop({ keepHome: true });
    app = await startBrevanto({}, { home: app.home });
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
    assert.deepEqual(rows(app, "SELECT id, title FROM sessions"), [{ id: "kept", title: "Kept" }]);
  });
});
