// What a transcription provider answers, as a user meets it in Chromium against the real executable, on a
// private PulseAudio server and the fake Deepgram provider: Settings > Transcription shows the server
// address in the form that works (with the API's "/v1"), and an address typed that way transcribes; an
// answer that is no transcript and one of 200 MiB each fail the run with a sentence naming Deepgram,
// the earlier transcript kept (the huge one read only up to its bound); a server without the live route
// (404) is told as such during a recording. Each screen is photographed.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fake-provider.mjs";
import { eventually, invokeInPage, photograph, rows, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { chooseSttProvider } from "./stt-settings.mjs";

const LIMIT_MS = 30_000;
const SESSION = "0d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a";
const KEPT = "Earlier transcripts are kept.";

describe("what providers answer", () => {
  let pulse;
  let provider;
  let app;
  let page;
  let close;
  const pageErrors = [];

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    provider = await startFakeProvider();
    ({ app, page, close } = await startWithConnectedPage(pulse.env));
    watchErrors(page, pageErrors);
    const settings = { general: { microphone_device: "Microphone", floating_bar_enabled: false } };
    assert.ok("resolved" in (await invokeInPage(page, "plugin:settings|save", { settings })));
    const made = await invokeInPage(page, "plugin:db|execute", {
      sql: "INSERT INTO sessions (id, kind, title, started_at) VALUES (?, 'meeting', 'Answers', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
      params: [SESSION],
    });
    assert.ok(!("refused" in made), JSON.stringify(made));
    const folder = join(app.home, "data", "brevanto", "sessions", SESSION);
    await mkdir(folder, { recursive: true });
    execFileSync("espeak-ng", ["-w", join(folder, "audio.wav"), "A short recording for the provider's answers."]);
    // The address typed in the form the hint shows, with the version path.
    await chooseSttProvider(page, app, { provider: "deepgram", name: "Deepgram", baseUrl: `${provider.baseUrl}/v1`, key: "e2e-answers-key" });
  });

  after(async () => {
    await close?.();
    await provider?.close();
    await pulse?.stop();
  });

  const transcripts = () => rows(app, `SELECT count(*) AS n FROM transcripts WHERE session_id = '${SESSION}' AND deleted_at IS NULL`)[0].n;

  async function transcribe() {
    await page.goto(new URL(`/app/session/${SESSION}`, app.origin).href);
    await page.locator(".later-transcription").getByRole("button", { name: /^Transcribe/ }).click({ timeout: LIMIT_MS });
  }

  it("shows the server address with its version path, and an address typed that way transcribes", async () => {
    await page.goto(new URL("/app/settings?tab=transcription", app.origin).href);
    await page.getByText("Leave empty for https://api.deepgram.com/v1.").waitFor();
    assert.equal(await page.getByLabel("Server address").getAttribute("placeholder"), "https://api.deepgram.com/v1");
    await photograph(page, "provider-answers/address-hint");

    await transcribe();
    await page.getByText("The recording is transcribed: 2 words.").waitFor({ timeout: LIMIT_MS });
    assert.match(provider.batchRequests.at(-1).url, /^\/v1\/listen\?/);
    assert.equal(transcripts(), 1);
  });

  for (const { answer, sentence } of [
    {
      answer: "unreadable",
      sentence: "Deepgram's answer could not be read (it is not a transcript Brevanto understands). Check the server address in Settings, or try again later.",
    },
    { answer: "huge", sentence: "Deepgram sent an answer larger than any transcript can be (over 64 MiB), so Brevanto stopped reading it." },
  ]) {
    it(`fails an ${answer} answer with a sentence naming the provider and keeps the earlier transcript`, async () => {
      provider.batchAnswer(answer);
      try {
        await transcribe();
        const alert = page.locator(".later-transcription").getByRole("alert");
        await alert.waitFor({ timeout: LIMIT_MS });
        assert.equal((await alert.innerText()).trim(), `The recording was not transcribed: ${sentence.replace(/\.$/, "")}. ${KEPT}`);
        await photograph(page, `provider-answers/${answer}`);
      } finally {
        provider.batchAnswer("words");
      }
      assert.equal(transcripts(), 1);
      await page.locator(".transcript").getByText("Transcribed later.").waitFor();
      // The huge answer was read up to the bound and no further (what the sockets' buffers held aside).
      if (answer === "huge") assert.ok(provider.batchSent() < 100 * (1 << 20), `${provider.batchSent()} bytes went out`);
    });
  }

  it("tells a server without the live route as such while the recording goes on", async () => {
    provider.refuse(404);
    const refusedBefore = provider.refusals.length;
    try {
      await page.goto(new URL("/app", app.origin).href);
      await page.getByRole("button", { name: "New session" }).first().click();
      await page.getByRole("textbox", { name: "Session title" }).fill("No live route");
      await page.getByRole("button", { name: "Record", exact: true }).click();
      await eventually(() => provider.refusals.length > refusedBefore, "the refused connection", LIMIT_MS);
      await page
        .getByText(/^Deepgram has no live transcription service at this server address \(HTTP 404\), so live transcription is off\. Check the server address in Settings; the recording goes on\.$/)
        .waitFor({ timeout: LIMIT_MS });
      await page.getByRole("button", { name: "Stop" }).waitFor();
      await photograph(page, "provider-answers/no-live-route");
      await page.getByRole("button", { name: "Stop" }).click();
      await page.getByRole("button", { name: "Record", exact: true }).waitFor({ timeout: LIMIT_MS });
    } finally {
      provider.refuse(null);
    }
    assert.deepEqual(pageErrors, []);
  });
});
