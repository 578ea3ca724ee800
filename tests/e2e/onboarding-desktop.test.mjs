// A first launch in the GTK/WebKit window (under xvfb-run), through WebKitGTK's WebDriver, on a private
// PulseAudio server with a microphone: the main window opens on the onboarding, the microphone and the
// computer's sound read "Allowed", "Done" records onboarding as over in store.json and the session list
// follows. The welcome and permission steps are photographed, light and dark, narrow and wide.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, openDesktopSession, photographWindow } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";

describe("onboarding in the desktop window on a first launch", () => {
  let pulse;
  let app;
  let driver;
  let close;

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    ({ app, session: driver, close } = await openDesktopSession(pulse.env, { firstRun: true }));
  });

  after(async () => {
    await close?.();
    await pulse?.stop();
  });

  // The window renders in software under Xvfb: on a loaded machine a screen can take several seconds.
  const waitInPage = (script, what, limitMs = 20_000, ...args) => eventually(() => driver.execute(script, ...args), what, limitMs);
  const heading = (text) => waitInPage("return document.querySelector('h1')?.textContent.trim() === arguments[0];", `the heading "${text}"`, 30_000, text);
  const button = (text) =>
    waitInPage("return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]) ?? null;", `the button "${text}"`, 20_000, text);
  const status = (label) => driver.execute("return document.querySelector(`[aria-label=\"${arguments[0]} status\"]`)?.textContent ?? null;", label);

  it("walks from the onboarding's permissions to the session list", async () => {
    await heading("Welcome to Brevanto");
    assert.match(await driver.currentUrl(), /^brevanto:\/\/localhost\/app\/onboarding$/);
    await waitInPage("return document.querySelector('.status')?.textContent.includes('Connected') ?? false;", "the connection line");
    await photographWindow(driver, "desktop/onboarding-welcome");

    await driver.click(await button("Continue"));
    await heading("Microphone and computer sound");
    await eventually(async () => (await status("Microphone")) === "Allowed" && (await status("Computer sound")) === "Allowed", "both permissions allowed", 10_000);
    await photographWindow(driver, "desktop/onboarding-permissions");

    await driver.click(await button("Continue"));
    await heading("Transcription");
    await driver.click(await button("Continue"));
    await heading("Account");
    await driver.click(await button("Continue"));
    await heading("Done");
    await driver.click(await button("Done"));
    await heading("Sessions");
    assert.match(await driver.currentUrl(), /^brevanto:\/\/localhost\/app$/);
    const store = JSON.parse(await readFile(join(app.home, "data", "brevanto", "store.json"), "utf8"));
    assert.equal(JSON.parse(store.desktop).OnboardingNeeded2, false);
  });
});
