// The front end's screens in Chromium against the real executable: start-up, the session list,
// a session's notes and transcript, the settings; what they write, checked with sqlite3 in app.db.
// Each screen is photographed light and dark, narrow (500 px) and wide.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { appDb, confirmAddressField, eventually, foundIn, invokeInPage, openBrowser, openConnectedPage, photograph, rows, screenshotPath, sqliteShell, startBrevanto, startWithConnectedPage, watchErrors, writeAppDb } from "./harness.mjs";

// Whether every tab bar holds its tabs: a bar shorter than its content scrolls, with arrows of its own.
const tabBarsFit = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[role="tablist"]')].every((bar) => bar.scrollHeight <= bar.clientHeight && bar.scrollWidth <= bar.clientWidth));

describe("front end", () => {
  let app;
  let page;
  let close;
  const pageErrors = [];

  before(async () => {
    ({ app, page, close } = await startWithConnectedPage());
    watchErrors(page, pageErrors);
  });

  after(async () => close?.());

  it("waits for the database, then shows the empty session list", async () => {
    await page.getByRole("heading", { name: "Sessions", exact: true }).waitFor();
    await page.getByText("No sessions yet").waitFor();
    await photograph(page, "front-end/sessions-empty");
    assert.deepEqual(pageErrors, []);
  });

  it("creates a session, saves its title and note, and keeps them over a reload", async () => {
    await page.getByRole("button", { name: "New session" }).first().click();
    const title = page.getByRole("textbox", { name: "Session title" });
    await title.waitFor();
    const sessionUrl = new URL(page.url());
    const sessionId = decodeURIComponent(sessionUrl.pathname.split("/").pop());
    assert.match(sessionId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    await title.fill("Weekly planning");
    const editor = page.getByRole("textbox", { name: "Notes" });
    await editor.click();
    await page.keyboard.type("Agenda");
    await page.keyboard.press("Enter");
    await page.keyboard.type("- ship the <b>list</b> ");
    await page.keyboard.type("https://example.com ");

    await eventually(() => rows(app, `SELECT body FROM session_documents WHERE session_id = '${sessionId}'`)[0]?.body.includes("example.com"));
    const [session] = rows(app, `SELECT id, title FROM sessions WHERE id = '${sessionId}'`);
    assert.equal(session.title, "Weekly planning");
    const [note] = rows(app, `SELECT body_format, body FROM session_documents WHERE session_id = '${sessionId}'`);
    assert.equal(note.body_format, "prosemirror_json");
    const doc = JSON.parse(note.body);
    assert.equal(doc.type, "doc");
    assert.equal(doc.content[0].content[0].text, "Agenda");
    // Typed markup stays text; the address became a link mark.
    assert.match(note.body, /<b>list<\/b>/);
    assert.match(note.body, /"type":"link","attrs":\{"href":"https:\/\/example.com"/);
    assert.equal(await page.locator(".note-editor b").count(), 0);

    await page.reload();
    await page.getByRole("textbox", { name: "Session title" }).waitFor();
    assert.equal(await page.getByRole("textbox", { name: "Session title" }).inputValue(), "Weekly planning");
    await page.getByRole("textbox", { name: "Notes" }).getByText("Agenda").waitFor();
    assert.ok(await tabBarsFit(page), "the note tabs fit their bar");

    await page.getByRole("link", { name: "Sessions" }).click();
    await page.getByRole("main").getByRole("link", { name: /Weekly planning/ }).waitFor();
    await photograph(page, "front-end/sessions-list");
    assert.deepEqual(pageErrors, []);
  });

  it("keeps what was typed into the note just before a reload", async () => {
    await page.getByRole("main").getByRole("link", { name: /Weekly planning/ }).click();
    const editor = page.getByRole("textbox", { name: "Notes" });
    await editor.getByText("Agenda").waitFor();
    await editor.click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type(" typed at the last moment");
    // Well within the editor's save delay: the page saves as it goes away.
    await page.waitForTimeout(100);
    await page.reload();
    await page.getByRole("textbox", { name: "Notes" }).getByText("typed at the last moment").waitFor();
    const [{ id: sessionId }] = rows(app, "SELECT id FROM sessions WHERE title = 'Weekly planning'");
    assert.match(rows(app, `SELECT body FROM session_documents WHERE session_id = '${sessionId}' AND kind = 'note'`)[0].body, /typed at the last moment/);
    assert.deepEqual(pageErrors, []);
  });

  it("keeps what was typed during a write held up by another writer, over a reload", async () => {
    // Still on the session page of the test before.
    const editor = page.getByRole("textbox", { name: "Notes" });
    await editor.getByText("typed at the last moment").waitFor();
    // Another process (the command-line tool, say) holds the write lock for a while.
    const holder = spawn("sqlite3", [appDb(app)], { stdio: ["pipe", "pipe", "inherit"] });
    const locked = new Promise((done) => holder.stdout.on("data", (chunk) => String(chunk).includes("locked") && done()));
    holder.stdin.write("BEGIN IMMEDIATE;\n.print locked\n");
    await locked;
    try {
      await editor.click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type(" while held");
      // The saver's write goes out after its delay and waits for the lock; more is typed meanwhile.
      await page.waitForTimeout(1200);
      await page.keyboard.type(" and typed during the write");
      await page.waitForTimeout(100);
      await page.reload();
    } finally {
      holder.stdin.end("COMMIT;\n");
    }
    await page.getByRole("textbox", { name: "Notes" }).getByText("and typed during the write").waitFor();
    const [{ id: sessionId }] = rows(app, "SELECT id FROM sessions WHERE title = 'Weekly planning'");
    await eventually(() => rows(app, `SELECT body FROM session_documents WHERE session_id = '${sessionId}' AND kind = 'note'`)[0].body.includes("and typed during the write"), "the note saved");
    assert.deepEqual(pageErrors, []);
  });

  it("shows live words from the journal while recording, and the folded transcript after", async () => {
    const [{ id: sessionId }] = rows(app, "SELECT id FROM sessions WHERE title = 'Weekly planning'");
    const transcriptId = `tr-${sessionId}`;
    const insert = await invokeInPage(page, "plugin:db|execute", {
      sql: "INSERT INTO transcripts (id, session_id, provider, model, started_at_ms) VALUES (?, ?, 'deepgram', 'nova-3', 0)",
      params: [transcriptId, sessionId],
    });
    assert.ok(!("refused" in insert), JSON.stringify(insert));
    await page.goto(new URL(`/app/session/${sessionId}`, app.origin).href);
    await page.getByText("No transcript yet").waitFor();

    const word = (id, text, start, channel = 0) => ({ id, text, start_ms: start, end_ms: start + 300, channel });
    const append = (delta) =>
      page.evaluate(
        async ({ transcriptId, delta }) => (await import("/assets/journal.js")).appendDelta(transcriptId, delta),
        { transcriptId, delta },
      );
    await append({ new_words: [word("w1", "Hello", 0), word("w2", "everyone,", 400)], replaced_ids: [], partials: [] });
    await append({ new_words: [word("w3", "thanks", 2000, 1), word("w4", "for", 2300, 1)], replaced_ids: [], partials: [{ text: "joinin", start_ms: 2600, end_ms: 2800, channel: 1 }] });
    await append({ new_words: [word("w2b", "everybody.", 400)], replaced_ids: ["w2"], partials: [] });
    await page.getByText("Hello everybody.").waitFor();
    await page.getByText("thanks for").waitFor();
    assert.deepEqual(rows(app, `SELECT sequence FROM transcript_live_deltas WHERE transcript_id = '${transcriptId}' ORDER BY sequence`), [
      { sequence: 0 },
      { sequence: 1 },
      { sequence: 2 },
    ]);

    const folded = await page.evaluate(async (id) => (await import("/assets/journal.js")).foldJournal(id), transcriptId);
    assert.deepEqual(
      folded.map((w) => w.text),
      ["Hello", "everybody.", "thanks", "for"],
    );
    const [transcript] = rows(app, `SELECT words_json, content_revision FROM transcripts WHERE id = '${transcriptId}'`);
    assert.equal(transcript.content_revision, 1);
    assert.deepEqual(JSON.parse(transcript.words_json).map((w) => w.id), ["w1", "w2b", "w3", "w4"]);
    assert.deepEqual(rows(app, `SELECT * FROM transcript_live_deltas WHERE transcript_id = '${transcriptId}'`), []);
    assert.deepEqual(rows(app, `SELECT * FROM transcript_live_state WHERE transcript_id = '${transcriptId}'`), []);

    await page.reload();
    await page.getByText("Hello everybody.").waitFor();
    await page.getByRole("textbox", { name: "Notes" }).waitFor();
    await photograph(page, "front-end/session");
    assert.deepEqual(pageErrors, []);
  });

  it("keeps provider, address, key and microphone where they belong, and each tab over a reload", async () => {
    await page.goto(new URL("/app/settings", app.origin).href);
    await page.getByRole("tab", { name: "General" }).waitFor();
    await page.getByLabel("Appearance").waitFor();
    assert.ok(await tabBarsFit(page), "the Settings tabs fit their bar");
    await photograph(page, "front-end/settings-general");

    await page.getByRole("tab", { name: "Transcription" }).click();
    await page.getByLabel("Provider").selectOption("deepgram");
    const url = page.getByLabel("Server address");
    await url.fill("http://127.0.0.1:9");
    await url.blur();
    await confirmAddressField(app, "stt_base_urls", "deepgram", "http://127.0.0.1:9");
    await page.getByText("Saved.").waitFor();
    const key = "e2e-secret-key-7731";
    await page.getByLabel("Deepgram API key").fill(key);
    await page.getByRole("button", { name: "Save key" }).click();
    // The notice says where the key went: the desktop's keyring, or the private files where none runs.
    const saved = page.getByText(/^Deepgram key saved in /);
    await saved.waitFor();
    const privateFiles = existsSync(join(app.home, "data", "ai.theosme.brevanto.stable", "secrets"));
    assert.equal(
      await saved.textContent(),
      privateFiles
        ? "Deepgram key saved in a private file in Brevanto's data folder that only you can read: no keyring is running."
        : "Deepgram key saved in the desktop's keyring.",
    );
    await page.getByText("Language codes or names separated by commas, for example en, de or English, German. Leave empty to transcribe English.").waitFor();
    await page.getByLabel("Spoken languages").fill("en, de");
    await page.getByLabel("Spoken languages").blur();
    await page.waitForFunction(() => !document.querySelector(".notice")?.textContent?.includes("Could not"));
    await photograph(page, "front-end/settings-transcription");

    await page.reload();
    await page.getByRole("tab", { name: "Transcription", selected: true }).waitFor();
    assert.equal(await page.getByLabel("Server address").inputValue(), "http://127.0.0.1:9");
    assert.equal(await page.getByLabel("Deepgram API key").inputValue(), "");

    // The tabs answer the arrow keys.
    await page.getByRole("tab", { name: "Transcription", selected: true }).focus();
    await page.keyboard.press("ArrowRight");
    await page.getByRole("tab", { name: "Audio", selected: true }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Audio");
    const microphone = page.getByLabel("Microphone", { exact: true });
    await microphone.waitFor();
    await page.waitForFunction(() => !document.querySelector("select")?.disabled);
    await photograph(page, "front-end/settings-audio");

    const settings = JSON.parse(await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8"));
    assert.equal(settings.ai.current_stt_provider, "deepgram");
    assert.deepEqual(settings.ai.stt_base_urls, { deepgram: "http://127.0.0.1:9" });
    assert.equal(settings.language.spoken_languages, '["en","de"]');
    assert.deepEqual(await invokeInPage(page, "plugin:store2|get_secret", { scope: "stt", key: "deepgram" }), { resolved: key });
    // The key is in the secure store only: not in settings, the database, nor the log.
    assert.ok(!JSON.stringify(settings).includes(key));
    assert.equal(foundIn(app.home, key), "");
    assert.deepEqual(pageErrors, []);
  });

  // The capture events are handed to the page's own bridge as the back end sends them, to reach states a
  // real run does not script (a degraded reason with its own message, finalizing); recording.test.mjs
  // records for real.
  it("follows a recording from the capture events: status, level, live text, degraded notices, journal, fold at stop", async () => {
    const [{ id: sessionId }] = rows(app, "SELECT id FROM sessions WHERE title = 'Weekly planning'");
    const transcriptId = `live-${sessionId}`;
    await page.goto(new URL(`/app/session/${sessionId}`, app.origin).href);
    await page.getByRole("button", { name: "Record", exact: true }).waitFor();
    await page.getByText("Not recording").waitFor();
    const insert = await invokeInPage(page, "plugin:db|execute", {
      sql: "INSERT INTO transcripts (id, session_id, provider, model, started_at_ms) VALUES (?, ?, 'deepgram', 'nova-3', 5000)",
      params: [transcriptId, sessionId],
    });
    assert.ok(!("refused" in insert), JSON.stringify(insert));
    const emit = (kind, payload) =>
      page.evaluate(
        async ({ event, payload }) => (await import("/assets/bridge.js")).defaultBridge().received({ type: "event", event, payload }),
        { event: `plugin:transcription:capture-${kind}-event`, payload: { session_id: sessionId, ...payload } },
      );
    const started = (degraded = null) =>
      emit("lifecycle", { type: "started", requested_live_transcription: true, live_transcription_active: degraded === null, degraded });
    const segment = (id, start, text, channel = "DirectMic") => ({
      id,
      key: { channel, speaker_index: null, speaker_human_id: null },
      start_ms: start,
      end_ms: start + 900,
      text,
      words: [],
    });
    const word = (id, text, start, channel = 0) => ({ id, text, start_ms: start, end_ms: start + 300, channel, state: "final", speaker_index: null });

    await started();
    await page.getByRole("button", { name: "Stop" }).waitFor();
    await emit("status", { type: "connecting" });
    await page.getByText("Recording · Connecting to Deepgram…").waitFor();
    await emit("status", { type: "connected", adapter: "deepgram" });
    await page.getByText("Recording · Connected to Deepgram").waitFor();
    await emit("data", { type: "audio_amplitude", mic: 610, speaker: 20 });
    await page.locator('[role="meter"][aria-valuenow="61"]').waitFor();
    await emit("data", { type: "audio_amplitude", mic: 180, speaker: 15 });
    await page.locator('[role="meter"][aria-valuenow="18"]').waitFor();
    await emit("data", {
      type: "transcript_segment_delta",
      delta: { upserts: [segment("g1", 0, "Good morning, everyone."), segment("g2", 1500, "Morning! Shall we start?", "RemoteParty")], removed_ids: [] },
    });
    await page.getByLabel("Live transcript").getByText("Shall we start?").waitFor();
    // A long turn keeps the live text in its own height: the notes stay in place, the newest words are
    // shown, and a user who scrolled up to read is left there while words keep coming.
    const notesTop = () => page.locator(".session-columns").evaluate((element) => element.getBoundingClientRect().top);
    const liveBox = () =>
      page.getByLabel("Live transcript").evaluate((box) => ({ height: box.clientHeight, top: box.scrollTop, bottom: box.scrollHeight - box.scrollTop - box.clientHeight }));
    const topBefore = await notesTop();
    const longTurn = (words) => Array.from({ length: words }, (_, i) => `word${i}`).join(" ");
    await emit("data", { type: "transcript_segment_delta", delta: { upserts: [segment("g3", 3000, `${longTurn(4096)} newest`)], removed_ids: [] } });
    await page.getByLabel("Live transcript").getByText(/newest$/).waitFor();
    const followed = await liveBox();
    assert.ok(followed.height < 200, `live text ${followed.height} px high`);
    assert.ok(Math.abs((await notesTop()) - topBefore) < 150, "the notes stay near where they were");
    assert.ok(followed.bottom <= 2, "the newest words are in view");
    await page.getByLabel("Live transcript").evaluate((box) => (box.scrollTop = 0));
    await emit("data", { type: "transcript_segment_delta", delta: { upserts: [segment("g3", 3000, `${longTurn(4200)} later`)], removed_ids: [] } });
    await page.getByLabel("Live transcript").getByText(/later$/).waitFor();
    assert.equal((await liveBox()).top, 0, "scrolled up, the user reads on undisturbed");
    await photograph(page, "front-end/session-recording-long-turn");
    await emit("data", { type: "transcript_segment_delta", delta: { upserts: [], removed_ids: ["g3"] } });
    await emit("data", { type: "transcript_delta", delta: { new_words: [word("m1", "Good", 0), word("m2", "morning,", 300)], replaced_ids: [], partials: [] } });
    await emit("data", {
      type: "transcript_delta",
      delta: { new_words: [word("m3", "everyone.", 700), word("r1", "Morning!", 1500, 1)], replaced_ids: [], partials: [{ text: "Shall", start_ms: 2000, end_ms: 2200, channel: 1 }] },
    });
    await page.locator(".transcript").getByText("Good morning, everyone.").waitFor();
    await eventually(() => rows(app, `SELECT count(*) AS n FROM transcript_live_deltas WHERE transcript_id = '${transcriptId}'`)[0].n === 2, "two journalled deltas");
    await page.getByRole("textbox", { name: "Notes" }).waitFor();  // the editor's code has loaded
    await photograph(page, "front-end/session-recording");

    await started({ type: "authentication_failed", provider: "deepgram" });
    await page.getByText("Deepgram did not accept the API key, so live transcription is off. The recording goes on; check the key in Settings.").waitFor();
    await page.getByText("Recording · Live transcription is off").waitFor();
    await photograph(page, "front-end/session-recording-degraded");
    // A provider that cannot be reached: a sentence naming it and what to check, the raw text below.
    await started({ type: "upstream_unavailable", message: "connect failed on attempt 1/1: system: Connection refused (111)" });
    await page.getByText(/^Brevanto cannot reach Deepgram, so live transcription is off for now\. Check the server address/).waitFor();
    await page.getByText("Details").click();
    await page.getByText("connect failed: system: Connection refused (111)").waitFor();
    await photograph(page, "front-end/session-recording-unreachable");

    await emit("lifecycle", { type: "finalizing" });
    await page.getByText("Finishing the transcript…").waitFor();
    await emit("lifecycle", { type: "stopped", chunked_audio: true, audio_path: null, requested_live_transcription: true, live_transcription_active: false, error: null });
    await page.getByRole("button", { name: "Record", exact: true }).waitFor();
    await eventually(() => rows(app, `SELECT ended_at_ms FROM transcripts WHERE id = '${transcriptId}'`)[0].ended_at_ms !== null, "the transcript's end");
    const [transcript] = rows(app, `SELECT words_json, content_revision FROM transcripts WHERE id = '${transcriptId}'`);
    assert.deepEqual(JSON.parse(transcript.words_json).map((w) => w.text), ["Good", "morning,", "everyone.", "Morning!"]);
    assert.equal(transcript.content_revision, 1);
    assert.deepEqual(rows(app, `SELECT * FROM transcript_live_deltas WHERE transcript_id = '${transcriptId}'`), []);
    await page.reload();
    await page.locator(".transcript").getByText("Good morning, everyone.").waitFor();
    assert.deepEqual(pageErrors, []);
  });

  it("shows the floating bar's state: status, level, stop and the caption bubbles", async () => {
    // The bar's own window, so that its page calls and emits with the bar's grants.
    assert.deepEqual(await invokeInPage(page, "plugin:windows|floating_bar_show"), { resolved: null });
    const bar = await page.context().newPage();
    const barErrors = [];
    watchErrors(bar, barErrors);
    await bar.goto(await app.windowUrl("floating-bar"));
    await bar.locator(".floating-bar").waitFor({ state: "attached" });
    const state = (changes) => ({
      dictation: null,
      amplitude: 0.55,
      title: "Weekly planning",
      status: "recording",
      colorScheme: "light",
      opacity: 0.9,
      liveCaptionOpacity: 0.3,
      liveCaptionWidth: 440,
      liveCaptionLineCount: 1,
      liveCaptionPosition: "topCenter",
      liveCaptionMinimized: false,
      liveCaptionToggleVisible: true,
      transcriptBubbles: [
        { id: "g1", speakerLabel: "You", text: "Good morning, everyone.", isSelf: true, isFinal: true, startMs: 0, endMs: 900, overlapsPrevious: false, overlapsNext: false },
        { id: "g2", speakerLabel: "Others", text: "Morning! Shall we start?", isSelf: false, isFinal: true, startMs: 1500, endMs: 2400, overlapsPrevious: false, overlapsNext: false },
      ],
      layout: null,
      ...changes,
    });
    const emit = (event, payload) =>
      bar.evaluate(async ({ event, payload }) => (await import("/assets/bridge.js")).defaultBridge().received({ type: "event", event, payload }), { event, payload });
    // A level alone before any state is ignored.
    await emit("plugin:windows:floating-bar-overlay-amplitude", { amplitude: 0.9 });
    await emit("plugin:windows:floating-bar-overlay-state", { state: state() });
    await bar.getByRole("button", { name: "Stop" }).waitFor();
    await bar.locator('[role="meter"][aria-valuenow="55"]').waitFor();
    await emit("plugin:windows:floating-bar-overlay-amplitude", { amplitude: 0.2 });
    await bar.locator('[role="meter"][aria-valuenow="20"]').waitFor();
    await bar.getByText("Morning! Shall we start?").waitFor();
    assert.equal(await bar.getByRole("button", { name: "Captions" }).getAttribute("aria-pressed"), "true");
    for (const scheme of ["light", "dark"]) {
      await emit("plugin:windows:floating-bar-overlay-state", { state: state({ colorScheme: scheme }) });
      await bar.setViewportSize({ width: 500, height: 220 });
      await bar.waitForTimeout(50);
      await bar.screenshot({ path: await screenshotPath(`front-end/floating-bar-${scheme}.png`) });
    }
    // A missing bubble list reads as none; reconnecting hides the level.
    await emit("plugin:windows:floating-bar-overlay-state", { state: state({ transcriptBubbles: undefined, status: "reconnecting" }) });
    await bar.getByText("Reconnecting…").waitFor();
    assert.equal(await bar.locator('[role="meter"]').count(), 0);
    await bar.getByText("Captions appear here as people speak.").waitFor();

    // At each size the window manager gives the bar, every control is inside the window and Stop is
    // at hand; the caption panel shows only in the expanded window.
    const sizes = [
      { name: "collapsed", width: 84, height: 67, changes: { liveCaptionToggleVisible: false, layout: { controlsCenterX: 42, expandsUpward: true } } },
      { name: "collapsed-captions", width: 108, height: 67, changes: { liveCaptionMinimized: true, layout: { controlsCenterX: 54, expandsUpward: true } } },
      { name: "collapsed-reconnecting", width: 108, height: 67, changes: { liveCaptionMinimized: true, status: "reconnecting", layout: { controlsCenterX: 54, expandsUpward: true } } },
      { name: "expanded-upward", width: 368, height: 459, changes: { layout: { controlsCenterX: 184, expandsUpward: true } } },
      { name: "expanded-downward-at-edge", width: 368, height: 459, changes: { layout: { controlsCenterX: 60, expandsUpward: false } } },
    ];
    for (const scheme of ["light", "dark"]) {
      for (const size of sizes) {
        await bar.setViewportSize({ width: size.width, height: size.height });
        await emit("plugin:windows:floating-bar-overlay-state", { state: state({ ...size.changes, colorScheme: scheme }) });
        const stop = bar.getByRole("button", { name: "Stop" });
        await stop.waitFor();
        await bar.waitForTimeout(50);
        const box = await bar.locator(".bar-controls").boundingBox();
        assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= size.width && box.y + box.height <= size.height, `${size.name}: controls at ${JSON.stringify(box)}`);
        const stopBox = await stop.boundingBox();
        assert.ok(stopBox.x + stopBox.width <= size.width && stopBox.width >= 24, `${size.name}: Stop at ${JSON.stringify(stopBox)}`);
        assert.equal(await bar.getByRole("list", { name: "Live captions" }).count(), size.width > 200 ? 1 : 0, size.name);
        await bar.screenshot({ path: await screenshotPath(`front-end/floating-bar-${size.name}-${scheme}.png`) });
      }
    }

    // Stop: no Stop and no captions from then on, also when a state arrives late; the next recording's
    // start brings them back.
    // The bar collapses once its captions close: its status is read out, and its chip shows it.
    await bar.getByRole("button", { name: "Stop" }).click();
    await bar.getByRole("status").filter({ hasText: "Stopping…" }).waitFor();
    await emit("plugin:windows:floating-bar-overlay-state", { state: state({ layout: { controlsCenterX: 184, expandsUpward: true } }) });
    await emit("plugin:transcription:capture-lifecycle-event", { type: "finalizing", session_id: "s" });
    await emit("plugin:transcription:capture-lifecycle-event", { type: "stopped", session_id: "s", chunked_audio: true, audio_path: null, requested_live_transcription: true, live_transcription_active: true, error: null });
    await bar.getByRole("status").filter({ hasText: "Stopped" }).waitFor();
    assert.equal(await bar.getByRole("button", { name: "Stop" }).count(), 0);
    assert.equal(await bar.getByRole("button", { name: "Captions" }).count(), 0);
    assert.equal(await bar.getByRole("list", { name: "Live captions" }).count(), 0);
    await bar.screenshot({ path: await screenshotPath("front-end/floating-bar-stopped.png") });
    await emit("plugin:transcription:capture-lifecycle-event", { type: "started", session_id: "t", requested_live_transcription: true, live_transcription_active: true, degraded: null });
    await bar.getByRole("button", { name: "Stop" }).waitFor();
    // Pressing on the bar (not on a button) asks the window system to move it: granted, nothing moves headless.
    assert.deepEqual(await invokeInPage(bar, "plugin:windows|window_begin_move_drag"), { resolved: null });
    await bar.close();
    assert.deepEqual(await invokeInPage(page, "plugin:windows|floating_bar_hide"), { resolved: null });
    assert.deepEqual(barErrors, []);
  });

  it("follows the window manager's navigate event", async () => {
    await page.evaluate(async () => {
      const bridge = await import("/assets/bridge.js");
      await bridge.invoke("plugin:windows|window_emit_navigate", {
        window: { type: "main" },
        event: { path: "/app/settings", search: { tab: "audio" } },
      });
    });
    await page.getByRole("tab", { name: "Audio", selected: true }).waitFor();
    assert.equal(new URL(page.url()).search, "?tab=audio");
  });
});

describe("start-up failure", () => {
  it("shows why the library cannot be opened when app.db needs a newer version", async () => {
    const app = await startBrevanto(
      {},
      {
        prepareHome: async (home) => {
          await mkdir(join(home, "data", "brevanto"), { recursive: true, mode: 0o700 });
          sqliteShell(
            join(home, "data", "brevanto", "app.db"),
            "CREATE TABLE _crvn_schema_compat (id INTEGER PRIMARY KEY CHECK (id = 0), min_supported_version INTEGER NOT NULL);" +
              "INSERT INTO _crvn_schema_compat VALUES (0, 99999999999999);",
          );
        },
      },
    );
    const browser = await openBrowser();
    try {
      const page = await openConnectedPage(browser, app);
      const errors = [];
      watchErrors(page, errors);
      await page.getByRole("heading", { name: "Brevanto could not open your library" }).waitFor();
      const refused = await invokeInPage(page, "plugin:db|wait_until_ready");
      assert.equal(await page.locator(".startup-error").textContent(), refused.refused);
      assert.match(await page.locator(".startup-card").textContent(), /written by a newer version of Brevanto: update the app, or restore a backup\./);
      await photograph(page, "front-end/startup-failed");
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
      await app.stop();
    }
  });
});

describe("stored content, long lists and exit", () => {
  let app;
  let page;
  let close;
  const pageErrors = [];

  before(async () => {
    ({ app, page, close } = await startWithConnectedPage());
    watchErrors(page, pageErrors);
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
  });

  after(async () => close?.());

  it("opens a note with nodes the editor lacks read-only in the note window, its text as text", async () => {
    const text = (value, marks) => (marks ? { type: "text", text: value, marks } : { type: "text", text: value });
    const body = {
      type: "doc",
      content: [
        { type: "heading", attrs: { level: 1 }, content: [text("Kick-off")] },
        {
          type: "paragraph",
          content: [
            text("Ask "),
            { type: "mention-@", attrs: { id: "h1", type: "human", label: "Ann" } },
            text(" about <img src=x onerror=\"document.title='owned'\">; "),
            text("click me", [{ type: "link", attrs: { href: "javascript:document.title='owned'" } }]),
            text(" or "),
            text("the docs", [{ type: "link", attrs: { href: "https://example.com/docs" } }]),
          ],
        },
      ],
    };
    for (const statement of [
      { sql: "INSERT INTO sessions (id, title) VALUES ('stored-1', 'Stored note')", params: [] },
      {
        sql: "INSERT INTO session_documents (id, session_id, kind, body_format, body) VALUES ('doc-1', 'stored-1', 'note', 'prosemirror_json', ?)",
        params: [JSON.stringify(body)],
      },
    ])
      assert.ok(!("refused" in (await invokeInPage(page, "plugin:db|execute", statement))));

    await page.goto(new URL("/app/note/stored-1", app.origin).href);
    await page.getByText(/shown read-only to keep it intact/).waitFor();
    const view = page.locator(".note-view");
    assert.equal(await view.locator("img").count(), 0);
    assert.match(await view.textContent(), /about <img src=x onerror="document.title='owned'">;/);
    assert.equal(await view.locator(".mention").textContent(), "@Ann");
    assert.deepEqual(await view.locator("a").evaluateAll((links) => links.map((a) => a.getAttribute("href"))), ["https://example.com/docs"]);
    assert.notEqual(await page.title(), "owned");
    assert.equal(await page.locator(".sidebar").count(), 0);
    await photograph(page, "front-end/note-window-read-only");

    // Nothing was written back.
    assert.equal(rows(app, "SELECT body FROM session_documents WHERE id = 'doc-1'")[0].body, JSON.stringify(body));
    assert.deepEqual(pageErrors, []);
  });

  it("pages through a long list by keyset, the newest meeting first as the rows are dated, each session once", async () => {
    writeAppDb(
      app,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) " +
        // Pairs of sessions share a creation time, so the page boundary must order by id too. Every
        // seventh took place long before its row was made (a recording imported later).
        "INSERT INTO sessions (id, title, created_at, started_at) SELECT printf('many-%03d', i), printf('Meeting %03d', i), " +
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', printf('-%d minutes', i / 2)), " +
        "CASE WHEN i % 7 = 0 THEN strftime('%Y-%m-%dT%H:%M:%fZ', '2025-11-03 09:30', printf('-%d minutes', i)) ELSE '' END FROM n;",
    );
    await page.goto(new URL("/app", app.origin).href);
    const items = page.locator(".session-item");
    await page.getByText("Meeting 001").waitFor();
    assert.equal(await items.count(), 50);
    for (const expected of [100, 121]) {
      await page.getByRole("button", { name: "Show older sessions" }).click();
      await eventually(async () => (await items.count()) === expected, `${expected} sessions listed`);
    }
    assert.equal(await page.getByRole("button", { name: "Show older sessions" }).count(), 0);
    const titles = await page.locator(".session-title").allTextContents();
    assert.equal(new Set(titles).size, titles.length);
    const expected = rows(app, "SELECT title FROM sessions WHERE deleted_at IS NULL ORDER BY COALESCE(NULLIF(started_at, ''), created_at) DESC, id DESC").map((r) => r.title);
    assert.deepEqual(titles, expected);
    // The imported ones close the list, under the date each shows.
    assert.deepEqual(titles.slice(-17), expected.filter((title) => Number(title.slice(-3)) % 7 === 0));
    await page.locator(".session-item", { hasText: "Meeting 007" }).getByText("Nov 3, 2025").waitFor();
    assert.deepEqual(pageErrors, []);
  });

  it("opens a session picked far down the list at the top of its page", async () => {
    const size = page.viewportSize();
    await page.setViewportSize({ width: 1000, height: 400 });
    await page.goto(new URL("/app", app.origin).href);
    await page.getByRole("button", { name: "Show older sessions" }).click();
    const link = page.locator(".session-item", { hasText: "Meeting 060" });
    await link.scrollIntoViewIfNeeded();
    assert.ok((await page.evaluate(() => window.scrollY)) > 400);
    await link.click();
    await page.getByRole("textbox", { name: "Session title" }).waitFor();
    assert.equal(await page.getByRole("textbox", { name: "Session title" }).inputValue(), "Meeting 060");
    assert.equal(await page.evaluate(() => window.scrollY), 0);
    await page.setViewportSize(size);
  });

  it("saves what was typed last when the app is asked to quit", async () => {
    await page.goto(new URL("/app/new", app.origin).href);
    const editor = page.getByRole("textbox", { name: "Notes" });
    await editor.click();
    await page.keyboard.type("Last words before quitting");
    const sessionId = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
    app.child.kill("SIGTERM");
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr.join(""));
    const [note] = rows(app, `SELECT body FROM session_documents WHERE session_id = '${sessionId}'`);
    assert.match(note?.body ?? "", /Last words before quitting/);
  });
});
