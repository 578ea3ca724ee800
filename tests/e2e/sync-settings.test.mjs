// Settings > Sync through two real executables, each with its own home, and the real relay on
// 127.0.0.1: A enters the relay's address and the account token, creates a recovery key and stores it;
// B enters the same, chooses "Use another computer", A approves the request that shows B's code, and
// B receives the key (both report the same key id). A wrong token is told as such. Afterwards neither
// home, log nor console holds the key text, and no page logged a console or CSP error.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { foundIn, invokeInPage, photograph, startWithConnectedPage } from "./harness.mjs";
import { relayExecutable, serveRelay } from "./relay.mjs";

/** A page of one executable, its console (every message) and its errors. */
async function device() {
  const run = await startWithConnectedPage();
  const consoleText = [];
  const errors = [];
  run.page.on("console", (message) => {
    consoleText.push(message.text());
    if (message.type() === "error") errors.push(message.text());
  });
  run.page.on("pageerror", (error) => errors.push(String(error)));
  await run.page.goto(new URL("/app/settings?tab=sync", run.app.origin).href);
  return { ...run, consoleText, errors };
}

async function enterRelay(page, base, token) {
  await page.getByLabel("Relay address").fill(base);
  await page.getByLabel("Account token").fill(token);
  await page.getByRole("button", { name: "Save and connect" }).click();
}

// Until this build can configure the replica, the key is moved with sync switched off.
async function switchSyncOff(page) {
  await page.getByRole("switch", { name: "Sync this library" }).uncheck();
  await page.getByText("Saved. Sync stops the next time Brevanto starts.").waitFor();
}

describe("Settings > Sync", () => {
  let relayHome;
  let relay;
  let base;
  let account;
  let token;
  let a;
  let b;

  before(async () => {
    relayHome = await mkdtemp(path.join(tmpdir(), "brevanto-sync-settings-"));
    const data = path.join(relayHome, "relay-data");
    const added = await promisify(execFile)(relayExecutable, ["account", "add", "--data", data, "--label", "laptop"]);
    account = added.stdout.match(/^id ([0-9a-f-]{36})$/m)[1];
    token = added.stdout.match(/^token ([A-Za-z0-9_-]{43})$/m)[1];
    relay = serveRelay(data);
    base = await relay.baseUrl;
    [a, b] = await Promise.all([device(), device()]);
  });

  after(async () => {
    await a?.close();
    await b?.close();
    relay?.child.kill("SIGTERM");
    await relay?.exited;
    await rm(relayHome, { recursive: true, force: true });
  });

  it("tells a wrong token, and a right one leads to the recovery key's three ways", async () => {
    const page = a.page;
    await photograph(page, "sync/empty");
    await enterRelay(page, `${base}/`, "not-the-token");
    await page.getByText("The relay did not accept this account token.").waitFor();
    await enterRelay(page, base, token);
    await page.getByRole("button", { name: "Create a recovery key" }).waitFor();
    await page.getByRole("button", { name: "Enter my recovery key" }).waitFor();
    await page.getByRole("button", { name: "Use another computer" }).waitFor();
    await switchSyncOff(page);
    // A typed key that is none is refused with what a key looks like, and nothing is stored.
    await page.getByRole("button", { name: "Enter my recovery key" }).click();
    await page.getByLabel("Your recovery key").fill("corvane-e2ee-v1:not-a-key");
    await page.getByRole("button", { name: "Use this key" }).click();
    await page.getByText("This is not a recovery key. A recovery key begins with corvane-e2ee-v1:").waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    // The address is kept in the settings, the token only in the secure store.
    assert.equal(foundIn(a.app.home, token), "");
    await photograph(page, "sync/recovery-key-choices");
  });

  let keyText;
  let keyId;

  it("creates a recovery key, shows it once and stores it on \"I have saved it\"", async () => {
    const page = a.page;
    await page.getByRole("button", { name: "Create a recovery key" }).click();
    const shown = page.getByRole("status", { name: "Your recovery key" });
    keyText = (await shown.textContent()).trim();
    assert.match(keyText, /^corvane-e2ee-v1:[A-Za-z0-9_-]{43}$/);
    await photograph(page, "sync/recovery-key-once");
    // Until the user says it is saved, nothing is stored.
    assert.equal((await invokeInPage(page, "plugin:db|get_e2ee_identity_status", { accountUserId: account })).resolved.configured, false);
    await page.getByRole("button", { name: "I have saved it" }).click();
    await page.getByText("Sync is off for this library.").waitFor();
    assert.equal(await page.getByText(keyText).count(), 0);
    const status = (await invokeInPage(page, "plugin:db|get_e2ee_identity_status", { accountUserId: account })).resolved;
    assert.equal(status.configured, true);
    keyId = status.keyId;
    await page.getByText(keyId).waitFor();
  });

  it("moves the key to B when A approves B's request, whose code both show", async () => {
    await enterRelay(b.page, base, token);
    await switchSyncOff(b.page);
    await b.page.getByRole("button", { name: "Use another computer" }).click();
    const code = (await b.page.locator(".fingerprint").textContent({ timeout: 10_000 })).trim();
    assert.match(code, /^[A-Za-z0-9_-]{8}$/);
    await b.page.getByText("Waiting for approval.").waitFor();
    await photograph(b.page, "sync/enrollment-wait");

    const request = a.page.getByRole("listitem").filter({ hasText: code });
    await request.waitFor({ timeout: 10_000 });
    await photograph(a.page, "sync/enrollment-approval");
    await request.getByRole("button", { name: "Approve" }).click();
    await a.page.getByText(`Approved ${code}.`).waitFor();

    // B polls every 3 s, opens the package and consumes the request.
    await b.page.getByText("Sync is off for this library.").waitFor({ timeout: 10_000 });
    const status = (await invokeInPage(b.page, "plugin:db|get_e2ee_identity_status", { accountUserId: account })).resolved;
    assert.deepEqual([status.configured, status.keyId], [true, keyId]);
    await photograph(b.page, "sync/section-with-key");
  });

  it("left the key text in no home, log or console, and no page logged an error", async () => {
    // The relay holds only the package sealed to B.
    assert.equal(foundIn(relayHome, keyText), "");
    for (const run of [a, b]) {
      assert.equal(foundIn(run.app.home, keyText), "");
      assert.equal(run.consoleText.filter((text) => text.includes(keyText)).length, 0);
      assert.deepEqual(run.errors, []);
    }
  });
});
