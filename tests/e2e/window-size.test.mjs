// The app in Chromium at the desktop window's size (910 by 600), as a new user meets it: every
// onboarding step's Back and Continue in view, the Transcription step saying what a recording is without
// a provider, a saved key's line not cut; the sidebar's folders below four recent sessions; an export
// through the save dialog (answered from the queue) naming the saved file in view and pointing to
// Settings once; each Settings tab's main button. (Headless Chromium draws no scroll bars, so a button
// further down is looked at in the GTK window's suite, window-size-desktop.test.mjs.)

import assert from "node:assert/strict";
import { mkdir, readdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { queueDialogAnswers } from "./dialog-answers.mjs";
import { screenshotPath, startWithConnectedPage } from "./harness.mjs";
import { assertSeen, placeInPage } from "./in-view.mjs";
import { SETTINGS_MAIN_BUTTONS } from "./window-size.mjs";

const SIZE = { width: 910, height: 600 };

describe("the app in a browser at the desktop window's size", () => {
  let app;
  let page;
  let close;

  const place = (target) => placeInPage(page, target);
  const seen = async (name, what = `"${name}"`) => {
    await page.getByRole("button", { name, exact: true }).first().waitFor();
    assertSeen(await place({ text: name }), what);
  };
  const heading = (text) => page.getByRole("heading", { level: 1, name: text, exact: true }).waitFor();
  const press = (name) => page.getByRole("button", { name, exact: true }).first().click();
  const shoot = async (name) => page.screenshot({ path: await screenshotPath(`window-size/${name}-browser.png`) });

  before(async () => {
    ({ app, page, close } = await startWithConnectedPage({}, { firstRun: true }));
    await page.setViewportSize(SIZE);
  });

  after(async () => {
    await close?.();
  });

  it("keeps every onboarding step's Back and Continue in view, and says what a recording is without a provider", async () => {
    await heading("Welcome to Brevanto");
    await seen("Continue", "Welcome's Continue");
    await press("Continue");
    await heading("Microphone and computer sound");
    await page.locator(".permission-row button").nth(1).waitFor();
    for (const name of ["Back", "Continue"]) await seen(name, `the permissions' ${name}`);
    await press("Continue");

    await heading("Transcription");
    const withoutProvider = { selector: "p", text: "Without a provider, recordings are audio only", exact: false };
    await page.getByText("Without a provider, recordings are audio only").waitFor();
    assertSeen(await place(withoutProvider), "what a recording is without a provider");
    await page.getByLabel("Provider", { exact: true }).selectOption({ label: "Deepgram" });
    await page.getByLabel("Deepgram API key").fill("e2e-window-size-key");
    assert.equal(await place(withoutProvider), null, "the audio-only line stays once a provider is chosen");
    for (const name of ["Back", "Continue"]) await seen(name, `Transcription's ${name} with a provider`);
    await press("Save key");
    await page.locator("p.notice", { hasText: "key saved" }).waitFor();
    assertSeen(await place({ selector: "p.notice", text: "key saved", exact: false }), "the line of the key saved");
    for (const name of ["Back", "Continue"]) await seen(name, `Transcription's ${name} after the key's save`);
    await shoot("onboarding-key-saved");
    await press("Continue");

    await heading("Account");
    for (const name of ["Back", "Continue"]) await seen(name, `Account's ${name}`);
    await press("Continue");
    await heading("Done");
    for (const name of ["Back", "Done"]) await seen(name, `the last step's ${name}`);
    await press("Done");
    await heading("Sessions");
  });

  it("keeps the session list's buttons and the sidebar's folders below four recent sessions in view", async () => {
    for (const name of ["New session", "Import recording…"]) await seen(name, `the session list's ${name}`);
    for (let i = 0; i < 4; i += 1) {
      await page.goto(new URL("/app", app.origin).href);
      await heading("Sessions");
      const before = page.url();
      await press("New session");
      await page.waitForURL((url) => url.pathname.startsWith("/app/session/") && url.href !== before);
      await page.locator("#recent-heading + * li").nth(i).waitFor();
    }
    assertSeen(await place({ selector: "#folders-heading" }), "the sidebar's Folders");
    await seen("New folder", "the sidebar's New folder");
    await seen("Record", "the session page's Record");
    await shoot("session-page");
  });

  it("names the file an export through the save dialog wrote, in view, and points to Settings once", async () => {
    const exportsDir = join(app.home, "Exports");
    await mkdir(exportsDir);
    await queueDialogAnswers(app, [join(exportsDir, "Untitled session.md")]);
    const exportButton = page.getByRole("button", { name: "Export as Markdown…", exact: true });
    // As a user who scrolled down to the exports: the button at the window's bottom edge.
    await exportButton.evaluate((button) => button.scrollIntoView({ block: "end" }));
    await exportButton.click();
    await page.getByText("Saved “Untitled session.md”").waitFor();
    assert.deepEqual(await readdir(exportsDir), ["Untitled session.md"]);
    assertSeen(await place({ selector: ".files-done p", text: "Saved “Untitled session.md”", exact: false }), "the line naming the saved file");
    assert.equal(await page.evaluate(() => document.body.innerText.split("You can change").length - 1), 1, "the page says once that Settings changes the export folder");
    await shoot("export-done");
  });

  it("keeps each Settings tab's main button in view", async () => {
    for (const { tab, button: name, below } of SETTINGS_MAIN_BUTTONS) {
      await page.goto(new URL(`/app/settings?tab=${tab}`, app.origin).href);
      await page.getByRole("button", { name, exact: true }).first().waitFor();
      if (!below) assertSeen(await place({ text: name }), `Settings > ${tab}: "${name}"`);
    }
  });
});
