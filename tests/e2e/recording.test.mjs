// A meeting recorded from the page itself, against the real executable on a private PulseAudio server
// and a fake live provider on 127.0.0.1: the settings a user fills in, Record, what the session page
// shows while it records, Stop, and what lands in app.db (the capture lifecycle marker only while it records). Each screen is photographed.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { results, startFakeProvider } from "./fake-provider.mjs";
import { confirmAddressField, eventually, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, photograph, rows, screenshotPath, startBrevanto, watchCommands, watchErrors } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";

// Audio has to reach the provider through the capture pipeline and the listener's connection first.
const AUDIO_LIMIT_MS = 20_000;
const KEY = "e2e-live-key-5521";
const MICROPHONE = "Microphone";

describe("recording from the page", () => {
  let pulse;
  let provider;
  let app;
  let browser;
  let page;
  let bar; // the floating bar window's page, opened while the first recording runs
  const pageErrors = [];
  const barErrors = [];
  // What the main window and the bar send: the icon's and the bar's rectangles' calls among them.
  const pageCalls = [];
  const barCalls = [];
  const sent = (calls, cmd) => calls.filter((call) => call.cmd === cmd).map((call) => call.args);

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    provider = await startFakeProvider();
    app = await startBrevanto(pulse.env);
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    watchErrors(page, pageErrors);
    watchCommands(page, pageCalls);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await provider?.close();
    await pulse?.stop();
  });

  /** Points the Deepgram provider at `baseUrl` on the Transcription tab. */
  async function useServer(baseUrl) {
    await page.goto(new URL("/app/settings?tab=transcription", app.origin).href);
    const address = page.getByLabel("Server address");
    await address.fill(baseUrl);
    await address.blur();
    await confirmAddressField(app, "stt_base_urls", "deepgram", baseUrl);
    await page.getByText("Saved.").waitFor();
  }

  const newSession = (title) => newSessionInPage(page, app, title);

  it("takes provider, server address, key and microphone from Settings and keeps them over a reload", async () => {
    await page.goto(new URL("/app/settings", app.origin).href);
    // The application icon is set at load and again at each change of the appearance.
    const iconCalls = () => sent(pageCalls, "plugin:icon|set_dock_icon");
    await eventually(() => iconCalls().length === 1, "the icon set at load");
    await page.getByLabel("Appearance").selectOption("dark");
    await page.getByLabel("Appearance").selectOption("system");
    await eventually(() => iconCalls().length === 3, "the icon set at each appearance change");
    assert.deepEqual(iconCalls(), Array(3).fill({ name: "default" }));
    await page.getByRole("tab", { name: "Transcription" }).click();
    await page.getByLabel("Provider").selectOption("deepgram");
    await page.getByText("Saved.").waitFor();
    await useServer(provider.baseUrl);
    await page.getByLabel("Deepgram API key").fill(KEY);
    await page.getByRole("button", { name: "Save key" }).click();
    await page.getByText(/^Deepgram key saved in /).waitFor();
    await photograph(page, "recording/settings-transcription");

    await page.getByRole("tab", { name: "Audio" }).click();
    const microphone = page.getByLabel("Microphone", { exact: true });
    await page.waitForFunction(() => !document.querySelector("select")?.disabled);
    assert.equal(await microphone.inputValue(), "");
    // The private server's inputs: the remapped source, never the speakers' monitor.
    assert.deepEqual(await microphone.locator("option").allTextContents(), ["System default", MICROPHONE]);
    await microphone.selectOption(MICROPHONE);
    await page.getByText("Saved.").waitFor();
    await photograph(page, "recording/settings-audio");

    await page.reload();
    await page.getByRole("tab", { name: "Audio", selected: true }).waitFor();
    assert.equal(await page.getByLabel("Microphone", { exact: true }).inputValue(), MICROPHONE);
    await page.waitForFunction(() => !document.querySelector("select")?.disabled);
    assert.equal(await page.getByLabel("Microphone", { exact: true }).inputValue(), MICROPHONE);
    await page.getByRole("tab", { name: "Transcription" }).click();
    assert.equal(await page.getByLabel("Provider").inputValue(), "deepgram");
    assert.equal(await page.getByLabel("Server address").inputValue(), provider.baseUrl);
    const settings = JSON.parse(await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8"));
    assert.equal(settings.ai.current_stt_provider, "deepgram");
    assert.deepEqual(settings.ai.stt_base_urls, { deepgram: provider.baseUrl });
    assert.equal(settings.general.microphone_device, MICROPHONE);
    assert.ok(!JSON.stringify(settings).includes(KEY));
    assert.deepEqual(pageErrors, []);
  });

  it("records a session: connected, a moving level and live words, then the transcript in the page and in app.db", async () => {
    const sessionId = await newSession("Design review");
    await page.getByRole("textbox", { name: "Notes" }).click();
    await page.keyboard.type("Decide the colour of the record button");

    await page.getByRole("button", { name: "Record", exact: true }).click();
    await page.getByRole("button", { name: "Stop" }).waitFor();
    const connection = await eventually(
      () => provider.connections.find((c) => c.binaryBytes > 0),
      "audio at the provider",
      AUDIO_LIMIT_MS,
    );
    assert.equal(connection.request.headers.authorization, `Token ${KEY}`);
    assert.match(connection.request.url, /^\/listen\?provider=deepgram&model=nova-3&channels=2&/);
    assert.ok(!connection.request.url.includes(KEY));
    await page.getByText("Recording · Connected to Deepgram").waitFor();
    assert.deepEqual(await invokeInPage(page, "plugin:transcription|get_current_microphone_device"), { resolved: MICROPHONE });
    await eventually(() => sent(pageCalls, "plugin:icon|set_recording_indicator").at(-1)?.show === true, "the recording mark shown");
    // While it records, its lifecycle marker holds the live transcript back from sync.
    const marker = () =>
      rows(app, `SELECT json_extract(value_json, '$.phase') AS phase, json_extract(value_json, '$.transcriptId') AS transcript FROM app_settings WHERE id = 'capture_lifecycle_pending:${sessionId}'`);
    const [live] = rows(app, `SELECT id FROM transcripts WHERE session_id = '${sessionId}'`);
    assert.deepEqual(marker(), [{ phase: "capturing", transcript: live.id }]);

    // The meter follows what the microphone hears while someone speaks.
    const levels = new Set();
    let speaking = true;
    const speech = pulse.speak("Good morning everyone. Let us look at the new design together.").finally(() => (speaking = false));
    while (speaking) {
      levels.add(Number(await page.getByRole("meter", { name: "Input level" }).getAttribute("aria-valuenow")));
      await page.waitForTimeout(50);
    }
    await speech;
    assert.ok(levels.size >= 3 && Math.max(...levels) >= 20, `levels while speaking: ${[...levels].join(", ")}`);

    provider.sendText(connection, results(["Good", "morning", "everyone."], 0, 0.5));
    await page.getByLabel("Live transcript").getByText("Good morning everyone.").waitFor();
    await page.locator(".transcript").getByText("Good morning everyone.").waitFor();
    await photograph(page, "recording/session-recording");

    // The floating bar follows the recording; its caption toggle reaches the settings through the main window.
    bar = await browser.context.newPage();
    watchErrors(bar, barErrors);
    watchCommands(bar, barCalls);
    await bar.goto(await app.windowUrl("floating-bar"));
    const captions = bar.getByRole("button", { name: "Captions" });
    assert.equal(await captions.getAttribute("aria-pressed"), "false");
    await captions.click();
    await bar.getByText("Good morning everyone.").waitFor();
    const settingsFile = join(app.home, "data", "brevanto", "settings.json");
    await eventually(async () => JSON.parse(await readFile(settingsFile, "utf8")).general?.live_caption_minimized === false, "the caption toggle saved");
    assert.equal(await captions.getAttribute("aria-pressed"), "true");
    // The size the window manager gives the bar with its caption panel open.
    await bar.setViewportSize({ width: 368, height: 459 });
    // Its controls and its open caption panel are declared as the window shows them, and the panel
    // withdrawn once it closes.
    const declared = (name) => sent(barCalls, "plugin:overlay|set_fake_window_bounds").filter((args) => args.name === name).at(-1)?.bounds;
    const within = (box) => box && box.width > 0 && box.height > 0 && box.x >= 0 && box.y >= 0 && box.x + box.width <= 368 && box.y + box.height <= 459;
    await eventually(() => within(declared("controls")) && within(declared("captions")), "the bar's controls and captions declared");
    await captions.click();
    await eventually(() => sent(barCalls, "plugin:overlay|remove_fake_window").some((args) => args.name === "captions"), "the closed captions withdrawn");
    assert.ok(!sent(barCalls, "plugin:overlay|remove_fake_window").some((args) => args.name === "controls"), JSON.stringify(barCalls));
    await captions.click();
    await eventually(() => within(declared("captions")), "the captions declared again");
    await bar.screenshot({ path: await screenshotPath("recording/floating-bar.png") });
    // "Open Brevanto" asks the main window, which shows itself.
    const mainShown = () => sent(pageCalls, "plugin:windows|window_show").filter((args) => args.window?.type === "main").length;
    const shownBefore = mainShown();
    await bar.getByRole("button", { name: "Open Brevanto" }).click();
    await eventually(() => mainShown() === shownBefore + 1, "the main window shown for the bar");

    // A reload in the middle picks the recording up again from the runtime's snapshot.
    await page.reload();
    await page.getByRole("button", { name: "Stop" }).waitFor();
    await page.getByText("Recording · Live transcription with Deepgram").waitFor();
    await page.getByLabel("Live transcript").getByText("Good morning everyone.").waitFor();
    await page.locator(".transcript").getByText("Good morning everyone.").waitFor();
    assert.deepEqual(marker(), [{ phase: "capturing", transcript: live.id }]);

    await page.getByRole("button", { name: "Stop" }).click();
    await eventually(() => connection.texts.some((text) => text.includes("Finalize")), "the end-of-audio request", AUDIO_LIMIT_MS);
    provider.sendText(connection, results(["Thanks."], 1, 3, true));
    await page.getByRole("button", { name: "Record", exact: true }).waitFor();
    await page.getByText("Not recording").waitFor();
    await page.locator(".transcript").getByText("Thanks.").waitFor();
    await eventually(() => sent(pageCalls, "plugin:icon|set_recording_indicator").at(-1)?.show === false, "the recording mark taken away");

    const [session] = rows(app, `SELECT title FROM sessions WHERE id = '${sessionId}'`);
    assert.equal(session.title, "Design review");
    const transcripts = rows(app, `SELECT provider, model, source, words_json, content_revision, ended_at_ms FROM transcripts WHERE session_id = '${sessionId}'`);
    assert.equal(transcripts.length, 1);
    const [transcript] = transcripts;
    assert.deepEqual([transcript.provider, transcript.model, transcript.source, transcript.content_revision], ["deepgram", "nova-3", "live", 1]);
    assert.notEqual(transcript.ended_at_ms, null);
    const words = JSON.parse(transcript.words_json);
    assert.deepEqual(words.map((w) => w.text.trim()), ["Good", "morning", "everyone.", "Thanks."]);
    assert.deepEqual(words.map((w) => w.channel), [0, 0, 0, 1]);
    assert.deepEqual(rows(app, `SELECT * FROM transcript_live_deltas d JOIN transcripts t ON t.id = d.transcript_id WHERE t.session_id = '${sessionId}'`), []);
    await eventually(() => marker().length === 0, "the capture's marker removed");
    await eventually(() => rows(app, `SELECT body FROM session_documents WHERE session_id = '${sessionId}' AND kind = 'note'`)[0]?.body.includes("record button"), "the note in app.db");

    await page.reload();
    await page.locator(".transcript").getByText("Good morning everyone.").waitFor();
    await page.getByRole("textbox", { name: "Notes" }).getByText("Decide the colour of the record button").waitFor();
    assert.equal(await page.getByRole("textbox", { name: "Session title" }).inputValue(), "Design review");
    await page.getByText("Not recording").waitFor();
    await photograph(page, "recording/session-recorded");
    assert.deepEqual(pageErrors, []);
  });

  it("says live transcription is off when the provider refuses the key, and records on", async () => {
    const refusing = await startFakeProvider({ refuseWith: 401 });
    try {
      await useServer(refusing.baseUrl);
      // "/app/new?record" (the tray's and the shortcut's way in) makes the session and starts at once.
      await page.goto(new URL("/app/new?record", app.origin).href);
      await page.getByRole("button", { name: "Stop" }).waitFor();
      const sessionId = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
      assert.equal(rows(app, `SELECT count(*) AS n FROM sessions WHERE id = '${sessionId}'`)[0].n, 1);
      await page
        .getByText("Deepgram did not accept the API key, so live transcription is off. The recording goes on; check the key in Settings.")
        .waitFor({ timeout: AUDIO_LIMIT_MS });
      await page.getByText("Recording · Live transcription is off").waitFor();
      assert.ok(refusing.refusals.length >= 1);
      assert.equal(refusing.refusals[0].headers.authorization, `Token ${KEY}`);
      await photograph(page, "recording/session-degraded");

      // The floating bar's Stop stops the recording through the main window.
      await bar.getByRole("button", { name: "Stop" }).click();
      await page.getByRole("button", { name: "Record", exact: true }).waitFor({ timeout: AUDIO_LIMIT_MS });
      // The bar's page offers nothing to stop once the recording is over.
      await bar.getByRole("status").filter({ hasText: "Stopped" }).waitFor();
      assert.equal(await bar.getByRole("button", { name: "Stop" }).count(), 0);
      assert.equal(await bar.getByRole("button", { name: "Captions" }).count(), 0);
      await eventually(
        () => rows(app, `SELECT ended_at_ms FROM transcripts WHERE session_id = '${sessionId}'`)[0]?.ended_at_ms != null,
        "the transcript's end",
      );
      assert.deepEqual(pageErrors, []);
      assert.deepEqual(barErrors, []);
    } finally {
      await refusing.close();
    }
  });

  it("names the provider and what to check when it cannot be reached, with the raw reason below", async () => {
    // An address where nothing listens: a port just given back.
    const gone = await startFakeProvider();
    const address = gone.baseUrl;
    await gone.close();
    await useServer(address);
    await page.goto(new URL("/app/new?record", app.origin).href);
    await page.getByRole("button", { name: "Stop" }).waitFor();
    await page
      .getByText(/^Brevanto cannot reach Deepgram, so live transcription is off for now\. Check the server address in Settings and your network connection/)
      .waitFor({ timeout: AUDIO_LIMIT_MS });
    await page.getByText("Details").first().click();
    await page.getByText(/Connection refused/).first().waitFor();
    await photograph(page, "recording/session-unreachable");
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByRole("button", { name: "Record", exact: true }).waitFor({ timeout: AUDIO_LIMIT_MS });
    assert.deepEqual(pageErrors, []);
  });
});
