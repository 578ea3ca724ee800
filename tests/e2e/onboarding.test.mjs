// A first launch on a fresh profile, against the real executable on a private PulseAudio server: the
// main window opens on the onboarding; the microphone and the computer's sound show "Allowed"; with the
// microphone's source gone the step says "Denied" and why, and "Try again" allows it once it is back;
// the provider step; "Done" records onboarding as over in store.json and a restart opens the session
// list. Each step photographed, light and dark, narrow and wide; no console or CSP error.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, openBrowser, photograph, startBrevanto, watchCommands, watchErrors } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";

const MIC_SOURCE = ["module-remap-source", "master=speakers.monitor", "source_name=mic", "source_properties=device.description=Microphone"];

describe("onboarding on a first launch", () => {
  let pulse;
  let micModule;
  let app;
  let browser;
  let page;
  const errors = [];
  const calls = [];
  const sent = (cmd) => calls.filter((call) => call.cmd === `plugin:permissions|${cmd}`);

  before(async () => {
    pulse = await startPulse();
    micModule = await pulse.loadModule(...MIC_SOURCE);
    await pulse.pactl("set-default-source", "mic");
    app = await startBrevanto(pulse.env, { firstRun: true });
    browser = await openBrowser();
    // The page has no connection status to wait for: it goes to the onboarding as soon as it asked.
    page = await browser.context.newPage();
    watchErrors(page, errors);
    watchCommands(page, calls);
    await page.goto(app.url);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await pulse?.stop();
  });

  const heading = (name) => page.getByRole("heading", { level: 1, name }).waitFor();
  const status = (label) => page.getByRole("status", { name: `${label} status` });

  it("walks through the steps, with the permissions' state as the system gives it", async () => {
    await heading("Welcome to Brevanto");
    assert.equal(new URL(page.url()).pathname, "/app/onboarding");
    await photograph(page, "onboarding/welcome");

    await page.getByRole("button", { name: "Continue" }).click();
    const shown = Date.now();
    await heading("Microphone and computer sound");
    await page.getByRole("status", { name: "Microphone status" }).filter({ hasText: "Allowed" }).waitFor({ timeout: 2000 });
    assert.ok(Date.now() - shown < 2000, `the microphone allowed after ${Date.now() - shown} ms`);
    await status("Computer sound").filter({ hasText: "Allowed" }).waitFor();
    await photograph(page, "onboarding/permissions-allowed");
    // While the step shows, each permission is checked about once a second.
    const checks = () => sent("check_permission").filter((call) => call.args.permission === "microphone").length;
    const before = checks();
    await page.waitForTimeout(3200);
    assert.ok(checks() - before >= 2 && checks() - before <= 4, `microphone checks in 3.2 s: ${checks() - before}`);

    // The source goes: the step's next check says denied, with the capture error's sentence.
    await pulse.pactl("unload-module", String(micModule));
    await status("Microphone").filter({ hasText: "Denied" }).waitFor({ timeout: 5000 });
    const alert = page.getByRole("alert").filter({ hasText: "Brevanto cannot use the microphone:" });
    await alert.waitFor();
    assert.match(await alert.innerText(), /^Brevanto cannot use the microphone: .+\. Check that a microphone is connected/);
    await photograph(page, "onboarding/permissions-denied");

    micModule = await pulse.loadModule(...MIC_SOURCE);
    await pulse.pactl("set-default-source", "mic");
    await page.getByRole("button", { name: "Try again" }).click();
    await status("Microphone").filter({ hasText: "Allowed" }).waitFor({ timeout: 5000 });
    assert.equal(await alert.count(), 0);

    // Leaving the step closes the assistant; coming back asks for no guidance again.
    await page.getByRole("button", { name: "Continue" }).click();
    await heading("Transcription");
    assert.equal(sent("close_permission_assistant").length, 1);
    await page.getByRole("button", { name: "Back" }).click();
    await status("Microphone").filter({ hasText: "Allowed" }).waitFor();
    assert.deepEqual(sent("permission_guidance").map((call) => call.args.permission).sort(), ["microphone", "systemAudio"]);
    await page.getByRole("button", { name: "Continue" }).click();
    await heading("Transcription");
    await page.getByLabel("Provider").selectOption("deepgram");
    await page.getByLabel("Deepgram API key").waitFor();
    await photograph(page, "onboarding/transcription");

    await page.getByRole("button", { name: "Continue" }).click();
    await heading("Account");
    await page.getByRole("button", { name: "Sign in" }).waitFor();
    await photograph(page, "onboarding/account");
    await page.getByRole("button", { name: "Continue" }).click();
    await heading("Done");
    await photograph(page, "onboarding/done");
    await page.getByRole("button", { name: "Done" }).click();
    await heading("Sessions");
    assert.equal(new URL(page.url()).pathname, "/app");

    const store = JSON.parse(await readFile(join(app.home, "data", "brevanto", "store.json"), "utf8"));
    assert.equal(JSON.parse(store.desktop).OnboardingNeeded2, false);
    const settings = JSON.parse(await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8"));
    assert.equal(settings.ai?.current_stt_provider, "deepgram");
    assert.deepEqual(errors, []);
  });

  it("opens the session list at the next launch", async () => {
    // A new page: the old one would try to reach the stopped app meanwhile.
    await page.close();
    await app.stop({ keepHome: true });
    app = await startBrevanto(pulse.env, { home: app.home, firstRun: true });
    page = await browser.context.newPage();
    watchErrors(page, errors);
    await page.goto(app.url);
    await heading("Sessions");
    assert.deepEqual(await invokeInPage(page, "get_onboarding_needed"), { resolved: false });
    await page.waitForTimeout(500);
    assert.equal(new URL(page.url()).pathname, "/app");
    assert.deepEqual(errors, []);
  });
});
