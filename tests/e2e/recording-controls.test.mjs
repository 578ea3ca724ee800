// The controls of a running recording in Chromium, against the real executable on a private PulseAudio
// server and a fake live provider: mute (the provider receives silence, the page says "Muted"), and a
// key replaced in Settings after the provider refused the first one (the capture reconnects with it),
// and pausing a playing media player on a private session bus at the start, only while the switch is on;
// the keyboard's focus on a new session's title, and on Record once Stop has given way to it.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fake-provider.mjs";
import { eventually, invokeInPage, photograph, saveSettingsAsUser, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { startSessionBusWithPlayer } from "./session-bus.mjs";

const AUDIO_LIMIT_MS = 20_000;

describe("recording controls", () => {
  let pulse;
  let bus;
  let provider;
  let app;
  let page;
  let close;
  const pageErrors = [];

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    bus = await startSessionBusWithPlayer();
    provider = await startFakeProvider();
    ({ app, page, close } = await startWithConnectedPage({ ...pulse.env, ...bus.env }));
    watchErrors(page, pageErrors);
    const settings = { ai: { current_stt_provider: "deepgram", stt_base_urls: { deepgram: provider.baseUrl } }, general: { microphone_device: "Microphone", floating_bar_enabled: false } };
    await saveSettingsAsUser(page, app, settings);
    assert.ok("resolved" in (await invokeInPage(page, "plugin:store2|set_secret", { scope: "stt", key: "deepgram", value: "first-key-1" })));
  });

  after(async () => {
    await close?.();
    await provider?.close();
    await bus?.stop();
    await pulse?.stop();
  });

  async function record(title) {
    await page.goto(new URL("/app", app.origin).href);
    await page.getByRole("button", { name: "New session" }).first().click();
    await page.getByRole("textbox", { name: "Session title" }).fill(title);
    await page.getByRole("button", { name: "Record", exact: true }).click();
    await page.getByRole("button", { name: "Stop" }).waitFor();
  }

  async function stop() {
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByRole("button", { name: "Record", exact: true }).waitFor({ timeout: AUDIO_LIMIT_MS });
  }

  /** The loudest microphone sample the provider received while `pulse` spoke `text`. */
  async function peakWhileSpeaking(connection, text) {
    const from = connection.firstChannelPeaks.length;
    await pulse.speak(text);
    await eventually(() => connection.firstChannelPeaks.length > from + 5, "audio after speaking", AUDIO_LIMIT_MS);
    return Math.max(...connection.firstChannelPeaks.slice(from));
  }

  it("mutes: the page says Muted and the provider receives silence; unmuting brings the sound back", async () => {
    await record("Muted meeting");
    const connection = await eventually(() => provider.connections.find((c) => c.binaryBytes > 0), "audio at the provider", AUDIO_LIMIT_MS);
    assert.ok((await peakWhileSpeaking(connection, "Testing one two three.")) > 500, "sound before muting");

    await page.getByRole("button", { name: "Mute" }).click();
    await page.getByRole("status").getByText("Muted").waitFor();
    assert.deepEqual(await invokeInPage(page, "plugin:transcription|get_mic_muted"), { resolved: true });
    await photograph(page, "recording-controls/muted");
    // What was on its way when the switch flipped may still arrive: look at what follows it.
    await page.waitForTimeout(500);
    assert.equal(await peakWhileSpeaking(connection, "Nobody should hear this sentence."), 0);

    await page.reload();
    await page.getByRole("button", { name: "Unmute" }).click();
    await page.getByRole("button", { name: "Mute" }).waitFor();
    await page.waitForTimeout(500);
    assert.ok((await peakWhileSpeaking(connection, "Back again.")) > 500, "sound after unmuting");
    await stop();
    assert.deepEqual(pageErrors, []);
  });

  it("hands a new key to the running capture after the provider refused the first", async () => {
    provider.refuse(401);
    const refusedBefore = provider.refusals.length;
    const connectedBefore = provider.connections.length;
    await record("New key");
    await eventually(() => provider.refusals.length > refusedBefore, "the refused connection", AUDIO_LIMIT_MS);
    await page.locator(".capture-notice").first().waitFor({ timeout: AUDIO_LIMIT_MS });

    provider.refuse(null);
    await page.goto(new URL("/app/settings?tab=transcription", app.origin).href);
    await page.getByLabel("Deepgram API key").fill("second-key-2");
    await page.getByRole("button", { name: "Save key" }).click();
    await page.getByText(/The running recording uses it now\.$/).waitFor();
    const connection = await eventually(
      () => provider.connections.slice(connectedBefore).find((c) => c.binaryBytes > 0),
      "the capture connected again",
      AUDIO_LIMIT_MS,
    );
    assert.equal(connection.request.headers.authorization, "Token second-key-2");
    await page.goto(new URL("/app", app.origin).href);
    await page.locator(".session-list").getByRole("link", { name: /New key/ }).click();
    await stop();
    assert.deepEqual(pageErrors, []);
  });

  it("pauses the playing media player when a recording starts, only while the switch is on", async () => {
    const pauses = () => bus.calls.filter((call) => call === "Pause").length;
    const before = pauses();
    await record("Music on");
    await eventually(() => pauses() === before + 1, "the player paused", AUDIO_LIMIT_MS);
    await stop();

    await page.goto(new URL("/app/settings", app.origin).href);
    await page.getByRole("switch", { name: "Pause media while recording" }).uncheck();
    await page.getByText("Saved.").waitFor();
    await page.reload(); // the switch is handed over again at start
    await page.getByRole("switch", { name: "Pause media while recording" }).waitFor();
    const connections = provider.connections.length;
    await record("Music stays on");
    // By the time audio reaches the provider the start is over, pause included.
    await eventually(() => provider.connections.slice(connections).some((c) => c.binaryBytes > 0), "audio at the provider", AUDIO_LIMIT_MS);
    await page.waitForTimeout(1000);
    assert.equal(pauses(), before + 1);
    await stop();
    assert.deepEqual(pageErrors, []);
  });

  it("keeps the keyboard's place: a new session's title takes it, and Record takes it back from Stop", async () => {
    const focusedText = () => page.evaluate(() => (document.activeElement === document.body ? "the page" : document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent.trim()));
    await page.goto(new URL("/app", app.origin).href);
    await page.getByRole("button", { name: "New session" }).first().click();
    const title = page.getByRole("textbox", { name: "Session title" });
    await title.waitFor();
    await eventually(async () => (await focusedText()) === "Session title", "the new session's title focused");
    await page.keyboard.type("Named at once");
    assert.equal(await title.inputValue(), "Named at once");

    const connections = provider.connections.length;
    await page.getByRole("button", { name: "Record", exact: true }).click();
    await page.getByRole("button", { name: "Stop" }).waitFor();
    assert.equal(await focusedText(), "Stop");
    // Stopped once it records, as a user sees it doing. The first audio comes after the provider's
    // connection, which a loaded machine makes slowly (over 20 s once, in a full run beside a build).
    await eventually(() => provider.connections.slice(connections).some((c) => c.binaryBytes > 0), "audio at the provider", 4 * AUDIO_LIMIT_MS);
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Record", exact: true }).and(page.locator(":enabled")).waitFor({ timeout: AUDIO_LIMIT_MS });
    await eventually(async () => (await focusedText()) === "Record", "Record focused after Stop");
    assert.deepEqual(pageErrors, []);
  });
});
