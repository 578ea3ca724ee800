// The last words before Stop in the GTK window (the test runs under xvfb-run, driven through WebKitGTK's
// WebDriver): a sentence spoken on a private PulseAudio server, Stop clicked in the window less than
// 300 ms after it ends, its last word in the stored transcript (both channels on one socket).

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fake-provider.mjs";
import { DESKTOP_ORIGIN, eventually, openDesktopSession, photographWindow } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { answerDialog, xkeysClient } from "./xkeys.mjs";
import {
  SENTENCE, SPEECH, STOP_WITHIN_MS, assertHeardBeforeTheEnd, assertOneStretchPerWord, assertStoredSentence, sessionFinished,
} from "./stop-last-words.mjs";

const KEY = "e2e-stop-desktop-key-4415";
// The window renders in software under Xvfb: on a loaded machine a screen can take several seconds.
const LIMIT_MS = 20_000;

describe("the words spoken just before Stop, in the desktop window", () => {
  let pulse;
  let provider;
  let app;
  let driver;
  let close;
  let keys; // key presses on the X server, for the back end's own dialog

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone(); // the default source: "System default" records it
    provider = await startFakeProvider();
    provider.listenFor(SENTENCE);
    ({ app, session: driver, close } = await openDesktopSession(pulse.env));
    keys = xkeysClient();
  });

  after(async () => {
    keys?.close();
    await close?.();
    await provider?.close();
    await pulse?.stop();
  });

  /** The first element matching `css` whose trimmed text starts with `text`, once there is one. */
  const byText = (css, text) =>
    eventually(() => driver.execute(
      "return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim().startsWith(arguments[1])) ?? null;",
      css, text), `${css} "${text}"`, LIMIT_MS);
  /** The control of the label `text`. */
  const byLabel = (text) =>
    eventually(() => driver.execute(
      `return [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === arguments[0])?.control
        ?? document.querySelector('[aria-label="' + CSS.escape(arguments[0]) + '"]');`, text), `the control "${text}"`, LIMIT_MS);
  const settings = async () => JSON.parse(await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8").catch(() => "{}"));

  it(`stores the last word of a sentence stopped in the window within ${STOP_WITHIN_MS} ms of its end`, async () => {
    await driver.navigate(`${DESKTOP_ORIGIN}/app/settings?tab=transcription`);
    const providers = await byLabel("Provider");
    await driver.click(await eventually(() => driver.execute(
      "return [...arguments[0].options].find((o) => o.value === 'deepgram') ?? null;", providers), "the Deepgram option"));
    await eventually(async () => (await settings()).ai?.current_stt_provider === "deepgram", "the provider saved", LIMIT_MS);
    const address = await byLabel("Server address");
    await driver.clear(address);
    await driver.type(address, provider.baseUrl);
    const key = await byLabel("Deepgram API key");
    await driver.click(key); // leaving the address saves it, once confirmed in the back end's dialog
    await answerDialog(keys, "Send Deepgram requests to a new server?", ["Tab", "Return"]);
    await eventually(async () => (await settings()).ai?.stt_base_urls?.deepgram === provider.baseUrl, "the address saved", LIMIT_MS);
    await driver.type(key, KEY);
    await driver.click(await byText("button", "Save key"));
    await byText("p, span, div", "Deepgram key saved");

    await driver.navigate(`${DESKTOP_ORIGIN}/app`);
    await driver.click(await byText("button", "New session"));
    await driver.type(await byLabel("Session title"), "Budget");
    const sessionId = decodeURIComponent(new URL(await driver.currentUrl()).pathname.split("/").pop());
    await driver.click(await byText("button", "Record"));
    const stop = await byText("button", "Stop");
    const connections = await eventually(() => provider.connections.length === 1 && provider.connections[0].binaryBytes > 0
      && provider.connections, "audio at the provider", LIMIT_MS);
    const wav = await pulse.speak(SENTENCE.join(" "), SPEECH);
    const spokenEnd = performance.now();
    await driver.click(stop);
    const stopAfterMs = performance.now() - spokenEnd;
    assert.ok(stopAfterMs < STOP_WITHIN_MS, `Stop clicked ${Math.round(stopAfterMs)} ms after the speech ended`);
    await byText("button", "Record");
    await sessionFinished(app, sessionId, connections, eventually, LIMIT_MS);

    await assertOneStretchPerWord(wav);
    assertHeardBeforeTheEnd(connections, '{"type":"Finalize"}');
    assertStoredSentence(app, sessionId);
    await byText(".transcript p, .transcript div", "Please remember the budget tomorrow");
    await photographWindow(driver, "stop-last-words/desktop-nova-3");
  });
});
