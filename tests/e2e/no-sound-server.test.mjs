// The app on a computer where no sound server runs (PULSE_SERVER and XDG_RUNTIME_DIR lead to an empty
// folder): the onboarding, Settings > Audio and a recording each say once, in one sentence, that the
// sound server is not running and what to do; a recording does not start and leaves no audio behind.

import assert from "node:assert/strict";
import { mkdtemp, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, photograph, startBrevanto } from "./harness.mjs";

const LIMIT_MS = 15_000;
const SENTENCE = /^No sound server is running, so Brevanto can use neither the microphone nor the computer's sound\. Check that PulseAudio or PipeWire runs .*, then try again\.$/;

describe("no sound server", () => {
  let nowhere;
  let env;
  let app;
  let browser;

  before(async () => {
    nowhere = await mkdtemp(join(tmpdir(), "brevanto-e2e-no-sound-"));
    env = { PULSE_SERVER: `unix:${join(nowhere, "native")}`, XDG_RUNTIME_DIR: nowhere };
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    if (nowhere) await rm(nowhere, { recursive: true, force: true });
  });

  /** The alerts on the page that say there is no sound server. */
  const soundServerAlerts = async (page) =>
    (await page.getByRole("alert").allInnerTexts()).filter((text) => /sound server/i.test(text)).map((text) => text.trim());

  it("onboarding: says once that no sound server runs, not that permissions were denied", async () => {
    app = await startBrevanto(env, { firstRun: true });
    const page = await browser.context.newPage();
    await page.goto(app.url);
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("heading", { level: 1, name: "Microphone and computer sound" }).waitFor();
    for (const label of ["Microphone", "Computer sound"])
      await page.getByRole("status", { name: `${label} status` }).filter({ hasText: "No sound server" }).waitFor({ timeout: LIMIT_MS });
    const alerts = await soundServerAlerts(page);
    assert.equal(alerts.length, 1, JSON.stringify(alerts));
    assert.match(alerts[0], SENTENCE);
    assert.equal(await page.getByText("Denied").count(), 0);
    assert.equal(await page.getByText(/audio server|initialization failed|no input device/i).count(), 0);
    await photograph(page, "no-sound-server/onboarding");
    await page.close();
    await app.stop({ keepHome: true });
    app = await startBrevanto(env, { home: app.home });
  });

  it("Settings > Audio: one sentence for both device lists", async () => {
    const page = await openConnectedPage(browser, app);
    await page.goto(new URL("/app/settings?tab=audio", app.origin).href);
    await page.getByText(SENTENCE).waitFor({ timeout: LIMIT_MS });
    // Both lists have answered: neither still looks for devices (hidden ones counted too).
    await eventually(async () => (await page.getByText("Looking for devices…").count()) === 0, "both device lists answered", LIMIT_MS);
    const alerts = await soundServerAlerts(page);
    assert.equal(alerts.filter((text) => SENTENCE.test(text.split("\n")[0])).length, 1, JSON.stringify(alerts));
    assert.equal(await page.getByText(/Audio system error|connection failed|Could not list the devices/).count(), 0);
    // The lists have nothing to show: they stay out of sight until "Try again" finds devices.
    assert.equal(await page.getByRole("heading", { name: "Output devices" }).isVisible(), false);
    await photograph(page, "no-sound-server/settings-audio");
    await page.close();
  });

  it("a recording does not start, says why, and leaves no audio", async () => {
    const page = await openConnectedPage(browser, app);
    const sessionId = await newSessionInPage(page, app, "Standup without sound");
    const panel = page.getByRole("region", { name: "Recording" });
    await panel.getByRole("button", { name: "Record", exact: true }).click();
    await panel.getByRole("button", { name: "Record audio only" }).click();
    // "Record" said first that no provider is chosen: the audio-only attempt's own sentence replaces it.
    const alert = panel.getByRole("alert").filter({ hasText: "The recording did not start: " });
    await alert.waitFor({ timeout: LIMIT_MS });
    const said = (await alert.innerText()).trim();
    assert.ok(said.startsWith("The recording did not start: "), said);
    assert.match(said.slice("The recording did not start: ".length), SENTENCE);
    await photograph(page, "no-sound-server/recording");
    assert.equal(await panel.getByText(/^Recording[,…]/).count(), 0);
    assert.equal(await panel.getByRole("button", { name: "Stop" }).count(), 0);
    assert.equal((await invokeInPage(page, "plugin:transcription|get_capture_snapshot")).resolved?.state, "inactive");
    const sessions = join(app.home, "data", "brevanto", "sessions");
    const left = (await readdir(sessions, { recursive: true }).catch(() => [])).filter((path) => path.includes(sessionId) && /audio/.test(path));
    assert.deepEqual(left, []);
    await page.close();
  });
});
