// A relay served with --changes offers the sync extension's token mode in its set-up record; this
// version of Settings > Sync says so in a sentence and offers nothing it cannot do yet.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { test } from "node:test";
import { photograph, startWithConnectedPage } from "./harness.mjs";
import { relayExecutable, serveRelay } from "./relay.mjs";

test("Settings > Sync with a relay in token mode tells that this version does not support it yet", async () => {
  const home = await mkdtemp(path.join(tmpdir(), "brevanto-token-mode-"));
  const data = path.join(home, "relay-data");
  const added = await promisify(execFile)(relayExecutable, ["account", "add", "--data", data, "--label", "laptop"]);
  const token = added.stdout.match(/^token ([A-Za-z0-9_-]{43})$/m)[1];
  const relay = serveRelay(data, ["--changes"]);
  let run;
  try {
    const base = await relay.baseUrl;
    run = await startWithConnectedPage();
    const { page, app } = run;
    await page.goto(new URL("/app/settings?tab=sync", app.origin).href);
    await page.getByLabel("Relay address").fill(base);
    await page.getByLabel("Account token").fill(token);
    await page.getByRole("button", { name: "Save and connect" }).click();
    await page.getByRole("alert").filter({ hasText: "This relay offers a sync mode this version does not support yet." }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Create a recovery key" }).count(), 0);
    await photograph(page, "sync/token-mode");
  } finally {
    await run?.close();
    relay.child.kill("SIGTERM");
    await relay.exited;
    await rm(home, { recursive: true, force: true });
  }
});
