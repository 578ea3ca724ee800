// A recording whose live provider refuses halfway: live transcription degrades while the recording goes
// on, and after Stop the session offers the part live transcription missed. "Recover the missing
// transcript" transcribes the recovery chunks as files (Deepgram's pre-recorded answer of the fake),
// puts their words into the live transcript after the words heard live, and acknowledges the chunks
// (`audio-recovery` empties). A healthy recording leaves no chunks behind and nothing to recover;
// "Discard" acknowledges what is left without transcribing it. Chunks found at start-up are offered in a
// notice of the main window, whose link leads to the session's offer. A recording whose live
// transcription never worked has no transcript at all: it is offered one "Transcribe", whose file run
// lets the recovery audio go, and the start-up notice (after a reload and after a restart) does not send
// the user to a recovery its page does not offer.

import assert from "node:assert/strict";
import { readdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { results, startFakeProvider } from "./fake-provider.mjs";
import { eventually, newSessionInPage, openBrowser, openConnectedPage, photograph, rows, startBrevanto, watchErrors } from "./harness.mjs";
import { VOLATILE, changedEntries, homeListing } from "./home-listing.mjs";
import { startPulse } from "./pulse.mjs";
import { chooseSttProvider } from "./stt-settings.mjs";

// Audio has to reach the provider through the capture pipeline and the listener's connection first.
const AUDIO_LIMIT_MS = 20_000;
const KEY = "e2e-capture-recovery-key";

describe("capture recovery", () => {
  let pulse;
  let provider;
  let app;
  let browser;
  let page;
  const pageErrors = [];
  let recoveredSession;
  const recoveryFiles = (sessionId) => readdir(join(app.home, "data", "brevanto", "sessions", sessionId, "audio-recovery")).catch(() => []);
  const chunksOf = async (sessionId) => (await recoveryFiles(sessionId)).filter((name) => name.endsWith(".mp3"));
  const liveWords = (sessionId) =>
    rows(app, `SELECT words_json FROM transcripts WHERE session_id = '${sessionId}' AND source = 'live' AND deleted_at IS NULL`).flatMap((row) =>
      JSON.parse(row.words_json).map((word) => word.text.trim()),
    );

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    provider = await startFakeProvider();
    app = await startBrevanto(pulse.env);
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    watchErrors(page, pageErrors);
    await chooseSttProvider(page, app, { provider: "deepgram", name: "Deepgram", baseUrl: provider.baseUrl, key: KEY });
  });

  /** Quits the app with its page open (the page answers the exit at once) and starts it again on the same
   * home, with a new page; `whileStopped` runs in between. */
  const quitAndStartAgain = async (whileStopped = async () => {}) => {
    const errorsBeforeStop = pageErrors.length;
    await app.stop({ keepHome: true });
    await page.close();
    // Before it closed, the page may have tried to reach the stopped app again: the browser's own
    // message of a refused bridge connection, not an error of the page.
    const bridgeRefused = /^WebSocket connection to 'ws:\/\/127\.0\.0\.1:\d+\/bridge\?.*' failed: .*ERR_CONNECTION_REFUSED$/;
    pageErrors.splice(errorsBeforeStop, Infinity, ...pageErrors.slice(errorsBeforeStop).filter((text) => !bridgeRefused.test(text)));
    await whileStopped();
    app = await startBrevanto(pulse.env, { home: app.home });
    page = await openConnectedPage(browser, app);
    watchErrors(page, pageErrors);
  };

  after(async () => {
    await browser?.close();
    await app?.stop();
    await provider?.close();
    await pulse?.stop();
  });

  it("acknowledges the chunks of a recording whose live transcription held", async () => {
    const sessionId = await newSessionInPage(page, app, "Healthy");
    const before = provider.connections.length;
    await page.getByRole("button", { name: "Record" }).click();
    const connection = await eventually(() => provider.connections.slice(before).find((c) => c.binaryBytes > 0), "audio at the provider", AUDIO_LIMIT_MS);
    provider.sendText(connection, results(["All", "heard."], 0, 0.5));
    await page.locator(".transcript").getByText("All").waitFor();
    await eventually(async () => (await recoveryFiles(sessionId)).some((name) => name.endsWith(".part")), "the chunk being written");
    await page.getByRole("button", { name: "Stop" }).click();
    await eventually(() => connection.texts.some((text) => text.includes("Finalize")), "the end-of-audio request", AUDIO_LIMIT_MS);
    provider.sendText(connection, results(["heard."], 0, 0.75, true));
    await page.getByText("Not recording").waitFor({ timeout: AUDIO_LIMIT_MS });
    await eventually(async () => (await recoveryFiles(sessionId)).length === 0, "the healthy recording's chunks acknowledged");
    assert.equal(await page.getByRole("button", { name: "Recover the missing transcript" }).count(), 0);
  });

  it("fills in what a refusing provider missed from the recovery chunks, then empties audio-recovery", async () => {
    const sessionId = await newSessionInPage(page, app, "Provider refused halfway");
    const before = provider.connections.length;
    await page.getByRole("button", { name: "Record" }).click();
    const connection = await eventually(() => provider.connections.slice(before).find((c) => c.binaryBytes > 0), "audio at the provider", AUDIO_LIMIT_MS);
    provider.sendText(connection, results(["The", "budget", "is", "approved."], 0, 0.5));
    await page.locator(".transcript").getByText("The budget is").waitFor();

    // Halfway: the provider drops the connection and refuses the key from now on.
    provider.refuse(401);
    connection.socket.destroy();
    await eventually(() => provider.refusals.length > 0, "a refused reconnection", AUDIO_LIMIT_MS);
    await page.getByText(/Recording · (Live transcription is off|Reconnecting)/).waitFor({ timeout: AUDIO_LIMIT_MS });
    await pulse.speak("Nobody heard this part live.");
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByText("Not recording").waitFor({ timeout: AUDIO_LIMIT_MS });
    assert.ok((await eventually(() => chunksOf(sessionId).then((c) => c.length > 0 && c), "the recording's chunk")).length > 0);

    // After a restart the main window says so on its first page; the look changes nothing on disk.
    // The running instance's socket comes and goes with it.
    const listing = () => homeListing(app.home, { skip: [...VOLATILE, /\.instance\.sock$/] });
    let stopped;
    await quitAndStartAgain(async () => (stopped = await listing()));
    const found = page.getByRole("region", { name: "Recovery audio" });
    await found.getByText("Recovery audio was found for Provider refused halfway.").waitFor();
    await photograph(page, "capture-recovery/found-notice");
    assert.deepEqual(changedEntries(stopped, await listing()), []);
    await found.getByRole("link", { name: "Provider refused halfway" }).click();
    await page.waitForURL((url) => url.pathname.endsWith(`/${encodeURIComponent(sessionId)}`));

    // Placed after the live words, at the chunk's own times (the chunk starts with the capture).
    provider.batchWords(["Nobody", "heard", "this", "part", "live."], 4);
    const offer = page.getByRole("region", { name: "Missing transcript" });
    await offer.getByRole("button", { name: "Recover the missing transcript" }).waitFor();
    await photograph(page, "capture-recovery/offer");
    const batchBefore = provider.batchRequests.length;
    await offer.getByRole("button", { name: "Recover the missing transcript" }).click();
    await page.getByText("Recovered 5 words the live transcript had missed.").waitFor({ timeout: AUDIO_LIMIT_MS });
    await photograph(page, "capture-recovery/recovered");
    await found.waitFor({ state: "detached" });

    assert.ok(provider.batchRequests.length > batchBefore, "the chunk went to the provider as a file");
    assert.equal(provider.batchRequests.at(-1).headers.authorization, `Token ${KEY}`);
    assert.deepEqual(await chunksOf(sessionId), []);
    const words = liveWords(sessionId);
    assert.deepEqual(words.slice(0, 3), ["The", "budget", "is"]);
    assert.deepEqual(words.slice(-5), ["Nobody", "heard", "this", "part", "live."]);
    assert.deepEqual(rows(app, `SELECT count(*) AS n FROM transcript_live_deltas d JOIN transcripts t ON t.id = d.transcript_id WHERE t.session_id = '${sessionId}'`), [{ n: 0 }]);
    await page.locator(".transcript").getByText("Nobody heard this part live.").waitFor();
    recoveredSession = sessionId;
    assert.deepEqual(pageErrors, []);
  });

  it("discards recovery audio found on a session's page without transcribing it", async () => {
    const sessionId = recoveredSession;
    const folder = join(app.home, "data", "brevanto", "sessions", sessionId, "audio-recovery");
    await writeFile(join(folder, "1700000000000-60000-120000-58000.mp3"), "left by an earlier run");
    const words = liveWords(sessionId);
    const batchBefore = provider.batchRequests.length;
    await page.reload();
    // Found again as the window loads; dismissed for this run, the session's own offer stays.
    const found = page.getByRole("region", { name: "Recovery audio" });
    await found.getByRole("button", { name: "Dismiss" }).click();
    await found.waitFor({ state: "detached" });
    const offer = page.getByRole("region", { name: "Missing transcript" });
    await offer.getByRole("button", { name: "Discard" }).click();
    await offer.waitFor({ state: "detached" });
    assert.deepEqual(await recoveryFiles(sessionId), []);
    assert.equal(provider.batchRequests.length, batchBefore);
    assert.deepEqual(liveWords(sessionId), words);
  });

  it("offers one Transcribe for a recording whose live transcription never worked, which lets its recovery audio go", async () => {
    provider.refuse(401);
    const sessionId = await newSessionInPage(page, app, "Never heard live");
    const refusedBefore = provider.refusals.length;
    await page.getByRole("button", { name: "Record" }).click();
    await eventually(() => provider.refusals.length > refusedBefore, "the refused connection", AUDIO_LIMIT_MS);
    await page.getByText(/Recording · (Live transcription is off|Reconnecting)/).waitFor({ timeout: AUDIO_LIMIT_MS });
    await pulse.speak("Nobody heard any of this live.");
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByText("Not recording").waitFor({ timeout: AUDIO_LIMIT_MS });
    await eventually(() => chunksOf(sessionId).then((c) => c.length > 0), "the recording's chunk");

    // No transcript at all: one way to make it, and no word of a part missing.
    const controls = () => page.getByRole("region", { name: "Recording" });
    await controls().getByRole("button", { name: "Transcribe", exact: true }).waitFor();
    await controls().getByText("This session's audio has no transcript yet.").waitFor();
    assert.equal(await page.getByRole("button", { name: "Transcribe again" }).count(), 0);
    assert.equal(await page.getByRole("region", { name: "Missing transcript" }).count(), 0);
    assert.equal(await page.getByText("Part of this session's recording has no transcript").count(), 0);
    await photograph(page, "capture-recovery/never-live");

    // The window's start-up notice offers a recovery by the page's own rule: loaded again beside a
    // session that has a part to recover, it names that one alone.
    const recoverable = join(app.home, "data", "brevanto", "sessions", recoveredSession, "audio-recovery");
    await writeFile(join(recoverable, "1700000000000-60000-120000-58000.mp3"), "left by an earlier run");
    await page.reload();
    const found = () => page.getByRole("region", { name: "Recovery audio" });
    await found().getByText("Recovery audio was found for Provider refused halfway.").waitFor();
    assert.equal(await found().getByRole("link", { name: "Never heard live" }).count(), 0);
    await controls().getByText("This session's audio has no transcript yet.").waitFor();
    await found().getByRole("button", { name: "Dismiss" }).click();

    // Nor after a restart: Sessions greets the user with that one alone; dismissed, no notice stands there.
    await quitAndStartAgain();
    await page.getByRole("heading", { name: "Sessions", level: 1 }).waitFor();
    await found().getByText("Recovery audio was found for Provider refused halfway.").waitFor();
    assert.equal(await found().getByRole("link", { name: "Never heard live" }).count(), 0);
    await photograph(page, "capture-recovery/restarted-notice");
    await found().getByRole("button", { name: "Dismiss" }).click();
    await found().waitFor({ state: "detached" });
    await photograph(page, "capture-recovery/restarted-dismissed");
    await page.locator(".session-item", { hasText: "Never heard live" }).click();
    await controls().getByText("This session's audio has no transcript yet.").waitFor();

    provider.refuse(null);
    provider.batchWords(["Nobody", "heard", "any", "of", "this", "live."]);
    await controls().getByRole("button", { name: "Transcribe", exact: true }).click();
    await page.getByText("The recording is transcribed: 6 words.").waitFor({ timeout: AUDIO_LIMIT_MS });
    await page.locator(".transcript").getByText("Nobody heard any of this live.").waitFor();
    // The file run holds the whole recording: its recovery audio has nothing left to fill in.
    await eventually(async () => (await chunksOf(sessionId)).length === 0, "the recovery audio let go");
    await controls().getByRole("button", { name: "Transcribe again" }).waitFor();
    assert.equal(await page.getByRole("region", { name: "Missing transcript" }).count(), 0);
    assert.deepEqual(pageErrors, []);
  });
});
