// The last words before Stop: a sentence spoken on a private PulseAudio server, Stop pressed less than
// 300 ms after it ends, and its last word found in the stored transcript, for each socket family of the
// live providers: both channels interleaved on one socket (Deepgram's standard models) and one socket
// per channel (Deepgram's turn-based Flux). The fake provider recognises the sentence from the audio it
// received before the end-of-audio request, so a word whose audio came late or not at all is missing.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fake-provider.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";
import { confirmAddressField, eventually, openBrowser, openConnectedPage, photograph, startBrevanto, watchErrors } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import {
  SENTENCE, SPEECH, STOP_WITHIN_MS, assertHeardBeforeTheEnd, assertOneStretchPerWord, assertStoredSentence, sessionFinished,
} from "./stop-last-words.mjs";

const KEY = "e2e-stop-key-8830";
const AUDIO_LIMIT_MS = 20_000;

describe("the words spoken just before Stop", () => {
  let pulse;
  let provider;
  let app;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    provider = await startFakeProvider();
    provider.listenFor(SENTENCE);
    app = await startBrevanto(pulse.env);
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    watchErrors(page, pageErrors);

    await page.goto(new URL("/app/settings?tab=transcription", app.origin).href);
    await page.getByLabel("Provider").selectOption("deepgram");
    await page.getByText("Saved.").waitFor();
    const address = page.getByLabel("Server address");
    await address.fill(provider.baseUrl);
    await address.blur();
    await confirmAddressField(app, "stt_base_urls", "deepgram", provider.baseUrl);
    await page.getByText("Saved.").waitFor();
    await page.getByLabel("Deepgram API key").fill(KEY);
    await page.getByRole("button", { name: "Save key" }).click();
    await page.getByText(/^Deepgram key saved in /).waitFor();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await provider?.close();
    await pulse?.stop();
  });

  async function useModel(model) {
    await page.goto(new URL("/app/settings?tab=transcription", app.origin).href);
    const field = page.getByLabel("Model", { exact: true });
    await field.fill(model);
    await field.blur();
    await page.getByText("Saved.").waitFor();
  }

  // Records the sentence, presses Stop right after it, and gives the session's id, the provider's
  // connections of the recording, and how long after the speech's end Stop was pressed.
  async function recordTheSentence(title, sockets) {
    await page.goto(new URL("/app", app.origin).href);
    await page.getByRole("button", { name: "New session" }).first().click();
    await page.getByRole("textbox", { name: "Session title" }).fill(title);
    const sessionId = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
    const before = provider.connections.length;
    await page.getByRole("button", { name: "Record", exact: true }).click();
    const stop = page.getByRole("button", { name: "Stop" });
    await stop.waitFor();
    const connections = await eventually(() => {
      const mine = provider.connections.slice(before);
      return mine.length === sockets && mine.every((c) => c.binaryBytes > 0) && mine;
    }, "audio on every socket", AUDIO_LIMIT_MS);
    await stop.hover(); // the pointer waits on the button: the click is one step
    const wav = await pulse.speak(SENTENCE.join(" "), SPEECH);
    const spokenEnd = performance.now();
    await stop.click();
    const stopAfterMs = performance.now() - spokenEnd;
    await page.getByRole("button", { name: "Record", exact: true }).waitFor({ timeout: AUDIO_LIMIT_MS });
    await sessionFinished(app, sessionId, connections, eventually, AUDIO_LIMIT_MS);
    return { sessionId, connections, stopAfterMs, wav };
  }

  const families = [
    { name: "both channels on one socket (Deepgram nova-3)", model: "nova-3", sockets: 1, finalize: '{"type":"Finalize"}' },
    { name: "one socket per channel (Deepgram Flux)", model: "flux-general-en", sockets: 2, finalize: '{"type":"CloseStream"}' },
  ];
  for (const family of families) {
    it(`stores the last word of a sentence stopped within ${STOP_WITHIN_MS} ms of its end: ${family.name}`, async () => {
      await useModel(family.model);
      const home = await homeListing(app.home);
      const { sessionId, connections, stopAfterMs, wav } = await recordTheSentence(family.model, family.sockets);
      assert.ok(stopAfterMs < STOP_WITHIN_MS, `Stop pressed ${Math.round(stopAfterMs)} ms after the speech ended`);
      await assertOneStretchPerWord(wav);
      assertHeardBeforeTheEnd(connections, family.finalize);
      assertStoredSentence(app, sessionId);
      await page.locator(".transcript").getByText("tomorrow").first().waitFor();
      await photograph(page, `stop-last-words/${family.model}`);

      // What the recording wrote: the session's own folder and the page's store; nothing else of the home.
      const sessionFolder = `data/brevanto/sessions/${sessionId}/`;
      const changes = changedEntries(home, await homeListing(app.home));
      assert.ok(changes.includes(`+ ${sessionFolder}`), changes.join("\n"));
      const elsewhere = changes.filter((entry) => !entry.slice(2).startsWith(sessionFolder) &&
        !["+ data/brevanto/sessions/", "+ data/brevanto/store.json", "~ data/brevanto/store.json"].includes(entry));
      assert.deepEqual(elsewhere, []);
      assert.deepEqual(pageErrors, []);
    });
  }
});
