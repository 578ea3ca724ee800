// Usage analytics and the updater from the page, offline, against the real executable as shipped (no
// analytics key, an update endpoint that never resolves): the switch, Settings > General's "Share usage
// data" and "Updates" sections, refused cache paths, the last-seen version, and the changelog page a
// profile with an older version opens once. Every screen is photographed.

import assert from "node:assert/strict";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, photograph, startWithConnectedPage, watchErrors } from "./harness.mjs";

const storeFile = (home) => join(home, "data", "brevanto", "store.json");
const scope = async (home, name) => JSON.parse(JSON.parse(await readFile(storeFile(home), "utf8"))[name] ?? "{}");

describe("usage analytics and updates", () => {
  let app;
  let page;
  let close;
  const pageErrors = [];

  before(async () => {
    ({ app, page, close } = await startWithConnectedPage());
    watchErrors(page, pageErrors);
  });

  after(async () => {
    await close?.();
  });

  it("records nothing without a key, checks the shipped endpoint, refuses other cache paths", async () => {
    assert.deepEqual(await invokeInPage(page, "plugin:analytics|is_disabled"), { resolved: false });
    assert.deepEqual(await invokeInPage(page, "plugin:analytics|event", { payload: { event: "e2e_probe", tab: "general" } }), { resolved: null });
    assert.deepEqual(await invokeInPage(page, "plugin:analytics|event_fire_and_forget", { payload: { event: "e2e_probe" } }), { resolved: null });
    assert.deepEqual(await invokeInPage(page, "plugin:updater2|is_downloaded", { version: "../../etc/passwd" }), { resolved: false });
    assert.deepEqual(await invokeInPage(page, "plugin:updater2|download", { version: "../../etc/passwd" }), { refused: "invalid version", connectionError: false });

    // The main window asked at load: a first run stores the running version and shows no changelog.
    const version = await eventually(async () => (await scope(app.home, "updater2").catch(() => ({}))).LastSeenVersion, "the last-seen version");
    assert.match(version, /^\d+\.\d+\.\d+/);
    assert.equal(new URL(page.url()).pathname, "/app");

    await page.goto(`${app.origin}/app/settings`);
    await page.getByRole("button", { name: "Check for updates" }).click();
    const failure = page.getByRole("alert").filter({ hasText: "Brevanto could not check for updates:" });
    await failure.waitFor();
    // The shipped endpoint's name does not resolve here, or its lookup outlasts the wait: either way one
    // piece of advice, never the explanation's and the screen's both.
    const shown = await failure.textContent();
    assert.match(shown, /could not check for updates: (?:Brevanto could not connect to the server \(.*\)|The server took too long to answer)\. Check [^.]*\.$/);
    assert.ok(await page.getByText(`Brevanto ${version}`, { exact: true }).isVisible());
    await photograph(page, "updates/settings-general-check-failed");

    const usage = page.getByRole("switch", { name: "Share usage data" });
    assert.equal(await usage.isChecked(), true);
    await usage.click();
    await page.getByText("Usage data is no longer shared.").waitFor();
    assert.deepEqual(await invokeInPage(page, "plugin:analytics|is_disabled"), { resolved: true });
    assert.deepEqual(await scope(app.home, "analytics"), { Disabled: true });
    // After a reload the setting is applied again at start.
    await page.reload();
    await page.locator('.status[data-state="connected"]').waitFor();
    assert.equal(await page.getByRole("switch", { name: "Share usage data" }).isChecked(), false);
    const automatic = page.getByRole("switch", { name: "Install updates automatically" });
    assert.equal(await automatic.isChecked(), true);
    await automatic.click();
    await eventually(async () => (await scope(app.home, "updater2")).AutomaticUpdatesEnabled === false, "the automatic updates switch stored");
    await photograph(page, "updates/settings-general-usage-off");

    // Before the app goes: once it has, the page's reconnection attempts are console errors of their own.
    assert.deepEqual(pageErrors, []);
    // A clean exit writes the log: each event logged as undeliverable, the launch check's failure.
    const { resolved: logsDir } = await invokeInPage(page, "plugin:tracing|logs_dir");
    app.child.kill("SIGTERM");
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr.join(""));
    const log = await readFile(join(logsDir, "app.log"), "utf8");
    assert.ok(log.split("\n").filter((line) => line.includes("analytics_backend_unavailable")).length >= 2, log);
    assert.match(log, /ERROR updater2: update_check_failed error=/);
    assert.doesNotMatch(log, /e2e_probe.*tab/);
  });
});

describe("after an update", () => {
  let app;
  let page;
  let close;
  const pageErrors = [];

  before(async () => {
    const prepareHome = async (home) => {
      await mkdir(join(home, "data", "brevanto"), { recursive: true });
      await writeFile(storeFile(home), JSON.stringify({ updater2: JSON.stringify({ LastSeenVersion: "0.0.1" }) }));
    };
    ({ app, page, close } = await startWithConnectedPage({}, { prepareHome }));
    watchErrors(page, pageErrors);
  });

  after(async () => {
    await close?.();
  });

  it("opens the changelog page once", async () => {
    const text = page.getByText(/^Brevanto was updated from 0\.0\.1 to \d+\.\d+\.\d+/);
    await text.waitFor();
    // The page can show the event before the store has written the new version to its file.
    const current = await eventually(async () => {
      const seen = (await scope(app.home, "updater2").catch(() => ({}))).LastSeenVersion;
      return seen !== "0.0.1" && seen;
    }, "the new last-seen version stored");
    assert.equal(await text.textContent(), `Brevanto was updated from 0.0.1 to ${current}.`);
    assert.equal(new URL(page.url()).pathname, "/app/changelog");
    await photograph(page, "updates/changelog");

    await page.goto(`${app.origin}/app`);
    await page.locator('.status[data-state="connected"]').waitFor();
    // A later call stores the same version and emits nothing (an event would arrive before its answer).
    assert.deepEqual(await invokeInPage(page, "plugin:updater2|maybe_emit_updated"), { resolved: null });
    assert.equal(new URL(page.url()).pathname, "/app");
    assert.deepEqual(pageErrors, []);
  });
});
