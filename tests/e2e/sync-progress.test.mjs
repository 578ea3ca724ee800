// Turning on sync for a library of several hundred sessions, in Chromium against the real relay on
// 127.0.0.1: Settings > Sync shows a progress bar with the phase in words while configure_e2ee_replica
// runs; a user who goes to another page and comes back sees the same progress; then sync is on.
// Photographed (`sync-progress/...`).

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { photograph, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { writeLibrary } from "./sync-library.mjs";
import { relayExecutable, serveRelay, enterRelay } from "./relay.mjs";

const SESSIONS = 150;
const PHASE = /Turning on sync: (preparing this library|encrypting your library|sending encrypted fields to your relay|checking this library against your relay)/;

/** The first of the waits to succeed (null when none does); the others' timeouts are dropped. */
const first = (waits) => Promise.any(waits.map((wait) => wait.then((value) => value ?? "settled"))).catch(() => null);

describe("turning on sync for a large library", () => {
  let relayHome;
  let relay;
  let base;
  let token;
  let run;
  const errors = [];

  before(async () => {
    relayHome = await mkdtemp(path.join(tmpdir(), "brevanto-sync-progress-"));
    const data = path.join(relayHome, "relay-data");
    const added = await promisify(execFile)(relayExecutable, ["account", "add", "--data", data, "--label", "library"]);
    token = added.stdout.match(/^token ([A-Za-z0-9_-]{43})$/m)[1];
    relay = serveRelay(data);
    base = await relay.baseUrl;
    run = await startWithConnectedPage();
    watchErrors(run.page, errors);
  });

  after(async () => {
    await run?.close();
    relay?.child.kill("SIGTERM");
    await relay?.exited;
    await rm(relayHome, { recursive: true, force: true });
  });

  // Within the page, as its own links go: a reload would start the window again, and with it sync's set-up.
  const navigate = (target) =>
    run.page.evaluate((to) => {
      history.pushState(null, "", to);
      dispatchEvent(new Event("brevanto:route-changed"));
    }, target);

  it("shows the phase and a progress bar while sync is turned on, also after the user comes back", async () => {
    const { page, app } = run;
    await page.goto(new URL("/app/settings?tab=sync", app.origin).href);
    await enterRelay(app, page, base, token);
    // Off first, so that turning it on is a step of its own.
    const toggle = page.getByRole("switch", { name: "Sync this library" });
    await toggle.uncheck();
    await page.getByRole("button", { name: "Create a recovery key" }).click();
    await page.getByRole("button", { name: "I have saved it" }).click();
    await page.getByText("Sync is off for this library.").waitFor();
    writeLibrary(app, SESSIONS);

    await page.getByRole("button", { name: "Turn on sync" }).click();
    const status = page.getByRole("status").filter({ hasText: PHASE });
    await status.waitFor({ timeout: 30_000 });
    const bar = page.getByRole("progressbar", { name: "Turning on sync" });
    await bar.waitFor();
    // A phase with a known amount: the bar has a value of its maximum.
    await page.getByText(/encrypting your library, [\d,]+ of [\d,]+ items|sending encrypted fields to your relay, [\d,]+ of [\d,]+/).waitFor({ timeout: 60_000 });
    await photograph(page, "sync-progress/counting");

    // Away to the session list and back: the section shows the configuration's progress at once.
    await navigate("/app");
    await page.getByLabel("Relay address").waitFor({ state: "detached" });
    await navigate("/app/settings?tab=sync");
    const back = page.getByRole("status").filter({ hasText: PHASE });
    const done = page.getByText("Sync is on for this library.");
    const shownAgain = await first([back.waitFor({ timeout: 5_000 }).then(() => "progress"), done.waitFor({ timeout: 5_000 }).then(() => "done")]);
    // (A machine fast enough to finish meanwhile shows the end instead.)
    assert.notEqual(shownAgain, null, "the section came back with neither the progress nor the end");
    if (shownAgain === "progress") await photograph(page, "sync-progress/after-coming-back");
    const hydrating = page.getByText(/checking this library against your relay, [\d,]+ pages done/);
    if ((await first([hydrating.waitFor({ timeout: 240_000 }).then(() => "hydrating"), done.waitFor({ timeout: 240_000 })])) === "hydrating")
      await photograph(page, "sync-progress/hydrating");
    const ended = await first([
      done.waitFor({ timeout: 240_000 }).then(() => "configured"),
      page.getByRole("alert").waitFor({ timeout: 240_000 }).then(async () => page.getByRole("alert").textContent()),
    ]);
    assert.equal(ended, "configured");
    assert.equal(await page.getByRole("progressbar", { name: "Turning on sync" }).count(), 0);
    assert.deepEqual(errors, []);
  });
});
