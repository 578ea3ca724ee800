// The front end's intake of links, against the real executable in Chromium: a first launch opened by
// the onboarding demo's end moves the onboarding on once the window loaded (the launch link drained),
// a shared-notes link handed over by a second launch is taken and answered with a notice, and a
// launch link's integration callback is taken from the queue by the page.

import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { eventually, invokeBinding, photograph, startWithConnectedPage, watchErrors } from "./harness.mjs";

const SHARE = "corvane://share/open?mode=account&share_id=1b4e28ba-2fa1-41d2-883f-0e1dd7c1a1d2";

describe("incoming links", () => {
  let session;
  const errors = [];

  after(async () => {
    await session?.close();
  });

  it("moves the onboarding on for the demo link it was launched with", async () => {
    session = await startWithConnectedPage({}, { firstRun: true, args: ["corvane://onboarding-demo/complete", "corvane://integration/callback?integration_id=github&status=success"] });
    const { page } = session;
    watchErrors(page, errors);
    await page.getByRole("heading", { level: 1, name: "Microphone and computer sound" }).waitFor();
    assert.match(await page.getByText(/^Step \d of \d$/).textContent(), /^Step 2 of/);
    assert.deepEqual(await invokeBinding(page, "deeplink2Commands", "takePendingDeepLinks"), { resolved: [] });
    // The page's own reload takes nothing again: the step stays, from its address.
    await page.reload();
    await page.getByRole("heading", { level: 1, name: "Microphone and computer sound" }).waitFor();
  });

  it("answers a shared-notes link with a notice", async () => {
    const { page, app } = session;
    await page.getByRole("button", { name: "Back" }).click();
    await page.getByRole("button", { name: "Continue" }).waitFor();
    // Past the onboarding: the notice shows above the pages.
    for (const name of ["Continue", "Continue", "Continue", "Continue", "Done"]) await page.getByRole("button", { name }).click();
    await page.getByRole("heading", { level: 1, name: "Sessions" }).waitFor();
    const second = await app.launchAgain([SHARE]);
    assert.equal(second.code, 0);
    await page.getByText("Shared notes can't be opened in this version.").waitFor();
    await eventually(async () => (await invokeBinding(page, "deeplink2Commands", "listPendingShareOpens")).resolved?.length === 0, "the share-open taken");
    await photograph(page, "links/shared-notes-notice");
    await page.getByRole("button", { name: "Dismiss" }).click();
    assert.equal(await page.getByText("Shared notes can't be opened in this version.").count(), 0);
    assert.deepEqual(errors, []);
  });
});
