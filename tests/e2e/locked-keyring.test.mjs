// A keyring that stays locked, in Chromium against the real executable on a private session bus whose
// Secret Service (plugins/store2/tests/fake_locked_keyring.cpp) dismisses every unlock prompt, as when
// the user cancels the desktop's keyring dialog. Saving a provider key says in words that it was not
// saved and offers the private-file store; choosing it saves the key there (0600 in a 0700 folder), and
// the choice holds after a restart. Nothing else of the home changes but the settings and that store.
// A Secret Service with no "login" collection at all (gnome-keyring's daemon with only its secrets
// component on the private bus, where the prompt for a new keyring ends cancelled) gets the same
// sentence and choice, and the key saved then is the one the next Record uses (a private PulseAudio
// server and the fake live provider). While the keyring's prompt stays open the page says it waits for
// the keyring, for a provider's key and for a relay's token; dismissed, it says the key was not saved.

import assert from "node:assert/strict";
import { stat } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { changedEntries, homeListing } from "./home-listing.mjs";
import { startFakeProvider } from "./fake-provider.mjs";
import { eventually, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, photograph, startBrevanto } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { assertSeen, placeInPage } from "./in-view.mjs";
import { startSessionBusWithGnomeKeyring, startSessionBusWithLockedKeyring } from "./session-bus.mjs";
import { chooseSttServer } from "./stt-settings.mjs";

const KEY = "dg-locked-keyring-5120";
const LOCKED =
  "The keyring did not open: the key was not saved. Unlock the keyring or create one when your desktop asks, or choose to keep keys in a private file.";

/** The app on a session bus whose keyring stays locked (`mode` as `startSessionBusWithLockedKeyring`
 * takes it), and a browser's page on it, for one describe; its fields are set once its `before` ran, and
 * what a case puts in their place is what its `after` ends. */
function withLockedKeyring(mode) {
  const opened = {};
  before(async () => {
    opened.bus = await startSessionBusWithLockedKeyring(mode);
    opened.app = await startBrevanto(opened.bus.env);
    opened.browser = await openBrowser();
    opened.page = await openConnectedPage(opened.browser, opened.app);
  });
  after(async () => {
    await opened.browser?.close();
    await opened.app?.stop();
    await opened.bus?.stop();
  });
  return opened;
}

describe("a locked keyring", () => {
  const opened = withLockedKeyring("dismissed");
  let bus;
  let app;
  let page;
  before(() => ({ bus, app, page } = opened));

  it("is told in words, and the key goes to a private file when the user chooses it", async () => {
    await page.goto(new URL("/app/settings?tab=transcription", app.origin).href);
    await page.getByLabel("Provider").selectOption("deepgram");
    await page.getByText("Saved.").waitFor();
    const before = await homeListing(app.home);
    await page.getByLabel("Deepgram API key").fill(KEY);
    await page.getByRole("button", { name: "Save key" }).click();
    // The field's read of the stored key may have said the keyring is locked already: wait for the save's words.
    const alert = page.getByRole("alert").filter({ hasText: "the key was not saved" });
    await alert.waitFor();
    assert.equal(await alert.textContent(), LOCKED);
    await photograph(page, "locked-keyring/refused");
    // Nothing was written anywhere.
    assert.deepEqual(changedEntries(before, await homeListing(app.home)), []);

    await page.getByRole("button", { name: "Keep keys in a private file" }).click();
    await page
      .getByText("Deepgram key saved in a private file in Brevanto's data folder that only you can read, in place of the locked keyring.")
      .waitFor();
    await photograph(page, "locked-keyring/saved");
    assert.equal(await page.getByRole("button", { name: "Keep keys in a private file" }).count(), 0);
    const secrets = join(app.home, "data", "ai.theosme.brevanto.stable", "secrets");
    assert.equal((await stat(secrets)).mode & 0o777, 0o700);
    const changed = changedEntries(before, await homeListing(app.home));
    assert.ok(changed.length >= 3, changed.join("\n"));
    for (const entry of changed) {
      assert.match(entry, /^\+ data\/ai\.theosme\.brevanto\.stable\/(secrets\/.*)?$/, entry);
      if (!entry.endsWith("/")) assert.equal((await stat(join(app.home, entry.slice(2)))).mode & 0o777, 0o600, entry);
    }
    assert.deepEqual(await invokeInPage(page, "plugin:store2|get_secret", { scope: "stt", key: "deepgram" }), { resolved: KEY });
  });

  it("keeps the choice over a restart", async () => {
    await opened.browser.close();
    await app.stop({ keepHome: true });
    app = opened.app = await startBrevanto(bus.env, { home: app.home });
    opened.browser = await openBrowser();
    page = opened.page = await openConnectedPage(opened.browser, app);
    assert.deepEqual(await invokeInPage(page, "plugin:store2|get_secret", { scope: "stt", key: "deepgram" }), { resolved: KEY });
    assert.deepEqual(
      await invokeInPage(page, "plugin:store2|set_secret", { scope: "llm", key: "openai", value: "sk-after-restart" }),
      { resolved: "private_file" },
    );
  });
});

describe("a keyring whose unlock prompt waits for the user", () => {
  const opened = withLockedKeyring("held");
  let bus;
  let app;
  let page;
  before(() => ({ bus, app, page } = opened));

  it("says it waits for the keyring while the prompt is open, then that the key was not saved once it is dismissed", async () => {
    await page.goto(new URL("/app/settings?tab=transcription", app.origin).href);
    await page.getByLabel("Provider").selectOption("deepgram");
    await page.getByText("Saved.").waitFor();
    await page.getByLabel("Deepgram API key").fill(KEY);
    // In the desktop window's size, with the button at the window's bottom edge: the line under it is
    // brought into view.
    await page.setViewportSize({ width: 910, height: 600 });
    const save = page.getByRole("button", { name: "Save key" });
    await save.evaluate((button) => button.scrollIntoView({ block: "end" }));
    await save.click();
    const waiting = page.getByRole("status").filter({ hasText: /^Waiting for the keyring…/ });
    await waiting.waitFor();
    assertSeen(await placeInPage(page, { selector: "p.notice", text: "Waiting for the keyring…", exact: false }), "the line saying it waits for the keyring");
    await eventually(() => bus.heldPrompts() > 0, "the keyring's prompt open");
    assert.equal(await page.getByRole("button", { name: "Save key" }).isDisabled(), true);
    await photograph(page, "locked-keyring/waiting");
    // Still waiting, however long the prompt stays open.
    assert.equal(await waiting.count(), 1);

    await bus.dismiss();
    const alert = page.getByRole("alert").filter({ hasText: "the key was not saved" });
    await alert.waitFor();
    assert.equal(await alert.textContent(), LOCKED);
    assert.equal(await waiting.count(), 0);
    await page.getByRole("button", { name: "Keep keys in a private file" }).waitFor();
    await photograph(page, "locked-keyring/dismissed");
  });
});

describe("a relay's token saved while the keyring's prompt waits", () => {
  const opened = withLockedKeyring("held");
  let bus;
  let app;
  let page;
  before(() => ({ bus, app, page } = opened));

  it("says it waits for the keyring, then that the token was not kept", async () => {
    await page.goto(new URL("/app/settings?tab=sync", app.origin).href);
    await page.getByLabel("Relay address").fill("http://127.0.0.1:9");
    await page.getByLabel("Account token").fill("relay-token-held-4411");
    await page.getByRole("button", { name: "Save and connect" }).click();
    const waiting = page.getByRole("status").filter({ hasText: /^Waiting for the keyring…/ });
    await waiting.waitFor();
    await eventually(() => bus.heldPrompts() > 0, "the keyring's prompt open");
    await photograph(page, "locked-keyring/relay-waiting");

    // The prompt dismissed: the stored token the back end looks up first (another one would make this a
    // move of sync) or the new one it writes, whichever the keyring asked for, is not there.
    await bus.dismiss();
    await page.getByRole("alert").filter({ hasText: /^The keyring did not open: the (key was not saved|stored key could not be read)\./ }).waitFor();
    assert.equal(await waiting.count(), 0);
    assert.deepEqual((await invokeInPage(page, "plugin:db|get_relay_setup")).resolved, { address: "", tokenStored: false });
  });
});

describe("a keyring without a login collection", () => {
  const key = "dg-no-collection-7310";
  let bus;
  let pulse;
  let provider;
  let app;
  let browser;
  let page;

  before(async () => {
    bus = await startSessionBusWithGnomeKeyring();
    pulse = await startPulse();
    await pulse.addMicrophone();
    provider = await startFakeProvider();
    app = await startBrevanto({ ...pulse.env, ...bus.env });
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await provider?.close();
    await pulse?.stop();
    await bus?.stop();
  });

  it("is told as a locked keyring is, and the key kept in a private file is the one Record uses", async () => {
    await chooseSttServer(page, app, { provider: "deepgram", baseUrl: provider.baseUrl });
    await page.getByLabel("Deepgram API key").fill(key);
    await page.getByRole("button", { name: "Save key" }).click();
    const alert = page.getByRole("alert").filter({ hasText: "the key was not saved" });
    await alert.waitFor();
    assert.equal(await alert.textContent(), LOCKED);
    await photograph(page, "locked-keyring/no-collection-refused");

    await page.getByRole("button", { name: "Keep keys in a private file" }).click();
    await page.getByText(/^Deepgram key saved in a private file/).waitFor();
    await photograph(page, "locked-keyring/no-collection-saved");

    await newSessionInPage(page, app, "After the keyring");
    await page.getByRole("button", { name: "Record", exact: true }).click();
    await page.getByRole("button", { name: "Stop" }).waitFor();
    const connection = await eventually(() => provider.connections.find((c) => c.request.headers.authorization), "the provider reached", 20_000);
    assert.equal(connection.request.headers.authorization, `Token ${key}`);
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByRole("button", { name: "Record", exact: true }).waitFor({ timeout: 20_000 });
  });
});
