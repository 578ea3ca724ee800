// How long "Turn on sync" takes to reach "configured" with the relay on 127.0.0.1 and a library of one
// new, empty session: from the click in Settings > Sync of a connected page of the real executable
// (headless, in Chromium) to the frame that shows the status "configured". Each run is a fresh home and
// a fresh relay account, so every run is a first configuration (the relay's log initialised from this
// computer); the same library turned off, reloaded and on again is timed as well. (A library with no
// row at all cannot start a new log: the back end answers that the witness must be initialised from an
// existing trusted device.)
//
//   cmake --build build --parallel 6 --target brevanto brevanto-sync-relay npm_packages
//   BREVANTO_EXECUTABLE=$PWD/build/apps/desktop/brevanto node bench/ui/sync-turn-on.mjs [runs]

import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { invokeInPage, newSessionInPage, startWithConnectedPage } from "../../tests/e2e/harness.mjs";
import { relayExecutable, serveRelay } from "../../tests/e2e/relay.mjs";

const runs = Number(process.argv[2] ?? 5);
const run = promisify(execFile);

/** Clicks "Turn on sync" in the page and answers the milliseconds until "configured" is painted. */
function timeTurnOn(page) {
  return page.evaluate(async () => {
    const frame = () => new Promise((done) => requestAnimationFrame(done));
    const button = [...document.querySelectorAll("button")].find((item) => item.textContent === "Turn on sync");
    if (!button) throw new Error("no Turn on sync button");
    const configured = () => [...document.querySelectorAll(".sync-status dd")].some((item) => item.textContent === "configured");
    const start = performance.now();
    button.click();
    while (!configured()) {
      await frame();
      if (performance.now() - start > 30_000) throw new Error(`not configured within 30 s: ${document.querySelector(".settings-section")?.textContent}`);
    }
    await frame();
    return performance.now() - start;
  });
}

async function openOff(page, app) {
  await page.goto(new URL("/app/settings?tab=sync", app.origin).href);
  await page.getByRole("button", { name: "Turn on sync" }).waitFor({ timeout: 15_000 });
}

const relayHome = await mkdtemp(path.join(tmpdir(), "brevanto-bench-sync-"));
const data = path.join(relayHome, "relay-data");
const relay = serveRelay(data);
try {
  const base = await relay.baseUrl;
  const first = [];
  const again = [];
  for (let index = 0; index < runs; index++) {
    const added = await run(relayExecutable, ["account", "add", "--data", data, "--label", `bench ${index}`]);
    const account = added.stdout.match(/^id ([0-9a-f-]{36})$/m)[1];
    const token = added.stdout.match(/^token (\S+)$/m)[1];
    const { app, page, close } = await startWithConnectedPage();
    try {
      await newSessionInPage(page, app, "");
      await page.goto(new URL("/app/settings?tab=sync", app.origin).href);
      await page.getByLabel("Relay address").fill(base);
      await page.getByLabel("Account token").fill(token);
      await page.getByRole("button", { name: "Save and connect" }).click();
      await page.getByRole("button", { name: "Create a recovery key" }).waitFor();
      await page.getByRole("switch", { name: "Sync this library" }).uncheck();
      await page.getByText("Saved. Sync stops the next time Brevanto starts.").waitFor();
      const key = (await invokeInPage(page, "plugin:db|create_e2ee_identity", { accountUserId: account })).resolved;
      await invokeInPage(page, "plugin:db|import_e2ee_identity", { accountUserId: account, recoveryKey: key });
      await openOff(page, app);
      first.push(await timeTurnOn(page));
      await page.getByRole("switch", { name: "Sync this library" }).uncheck();
      await page.getByText("Saved. Sync stops the next time Brevanto starts.").waitFor();
      await openOff(page, app);
      again.push(await timeTurnOn(page));
    } finally {
      await close();
    }
  }
  const summary = (values) => {
    const sorted = [...values].sort((x, y) => x - y);
    return `median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms, min ${sorted[0].toFixed(0)} ms, max ${sorted.at(-1).toFixed(0)} ms`;
  };
  console.log(`"Turn on sync" to "configured", a library of one empty session, first time: ${summary(first)} over ${runs} runs (goal: under 2 s)`);
  console.log(`  the same library again after a reload: ${summary(again)}`);
} finally {
  relay.child.kill("SIGTERM");
  await relay.exited;
  await rm(relayHome, { recursive: true, force: true });
}
