// Settings > Sync's status list and its controls, through two real executables with homes of their own
// and the real relay (A reaches it through the fault proxy, B directly): both set up from the section,
// the list shows the loop running; while the proxy answers 503, and again while it drops the witness's
// connections, it shows the loop's last error in words, which clears once the relay answers again; "Sync now" on A sends A's edit at once and B shows it long before
// the 30 s idle pass; switching sync off on A stops its passes at once (the relay's head stays); a
// recovery waiting for the next set-up shows in the list. A's first completed sync after its set-up is
// announced once on the desktop's notification server. No page logs a console or CSP error.

import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startFaultProxy } from "./fault-proxy.mjs";
import { eventually, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, photograph, rows, startBrevanto, writeAppDb } from "./harness.mjs";
import { addRelayAccount, serveRelay, enterRelay } from "./relay.mjs";
import { startSessionBusWithNotifications } from "./session-bus.mjs";

const SYNC_LIMIT_MS = 15_000;
const sql = (text) => `'${String(text).replaceAll("'", "''")}'`;

// Within the page, as its own links go: a reload would start the window again, and with it sync's set-up.
async function navigate(page, target) {
  await page.evaluate((to) => {
    history.pushState(null, "", to);
    dispatchEvent(new Event("brevanto:route-changed"));
  }, target);
}

const statusValue = (page, term) => page.locator(".sync-status-line", { has: page.getByRole("term").filter({ hasText: new RegExp(`^${term}$`) }) }).getByRole("definition");

describe("the sync status in Settings > Sync", () => {
  let relayHome;
  let relay;
  let proxy;
  let direct;
  let account;
  let token;
  let browser;
  let bus;
  const devices = {};
  let sessionId;

  const head = async () =>
    (await (await fetch(`${direct}/witness/${account}/wait?afterSequence=0`, { headers: { authorization: `Bearer ${token}` } })).json()).headSequence;
  const announced = () => bus.calls.filter((call) => call.method === "Notify" && call.summary === "Sync complete");
  const titleOf = (device) => rows(device.app, `SELECT title FROM sessions WHERE id = ${sql(sessionId)}`)[0]?.title;

  async function start(name, env = {}) {
    const app = await startBrevanto(env);
    const page = await openConnectedPage(browser, app);
    const errors = [];
    page.on("console", (message) => {
      if (message.type() === "error") errors.push(message.text());
    });
    page.on("pageerror", (error) => errors.push(String(error)));
    devices[name] = { app, page, errors };
    return devices[name];
  }

  async function setUp(device, base) {
    const { page } = device;
    await navigate(page, "/app/settings?tab=sync");
    await enterRelay(device.app, page, base, token);
    await page.getByText("Sync is on for this library.").waitFor({ timeout: SYNC_LIMIT_MS });
    await statusValue(page, "Sync").filter({ hasText: /^running$/ }).waitFor();
  }

  async function editTitle(device, title) {
    await navigate(device.page, `/app/session/${encodeURIComponent(sessionId)}`);
    const field = device.page.getByRole("textbox", { name: "Session title" });
    await field.fill(title);
    await field.blur();
    await eventually(() => titleOf(device) === title, `the title "${title}" saved`);
    await navigate(device.page, "/app/settings?tab=sync");
  }

  before(async () => {
    relayHome = await mkdtemp(path.join(tmpdir(), "brevanto-sync-status-"));
    const data = path.join(relayHome, "relay-data");
    ({ account, token } = await addRelayAccount(data, ["--label", "status"]));
    relay = serveRelay(data);
    direct = await relay.baseUrl;
    proxy = await startFaultProxy(direct);
    browser = await openBrowser();
    bus = await startSessionBusWithNotifications();
    const [a, b] = await Promise.all([start("a", bus.env), start("b")]);
    // The recovery key's screens have suites of their own: here both computers hold it already.
    const key = (await invokeInPage(a.page, "plugin:db|create_e2ee_identity", { accountUserId: account })).resolved;
    for (const device of [a, b]) assert.deepEqual(await invokeInPage(device.page, "plugin:db|import_e2ee_identity", { accountUserId: account, recoveryKey: key }), { resolved: null });
    // A holds the account's data, so it starts the relay's log.
    sessionId = await newSessionInPage(a.page, a.app, "Status review");
    await eventually(() => titleOf(a) === "Status review", "A's session saved");
  });

  after(async () => {
    await browser?.close();
    for (const device of Object.values(devices)) await device.app.stop();
    await proxy?.stop();
    await bus?.stop();
    relay?.child.kill("SIGTERM");
    await relay?.exited;
    await rm(relayHome, { recursive: true, force: true });
  });

  it("sets up both computers from the section and shows the loop running", async () => {
    await setUp(devices.a, proxy.url);
    await setUp(devices.b, direct);
    await eventually(() => titleOf(devices.b) === "Status review", "A's session on B", SYNC_LIMIT_MS);
    await statusValue(devices.a.page, "Last sync").filter({ hasNotText: "not yet" }).waitFor({ timeout: SYNC_LIMIT_MS });
    await photograph(devices.a.page, "sync/status-running");
    await eventually(() => announced().length > 0, "the first sync announced", SYNC_LIMIT_MS);
    assert.equal(announced()[0].body, "This library is now in sync with your other computers.");
  });

  it("shows the loop's last error while the relay answers 503, and clears it once it answers again", async () => {
    const { page } = devices.a;
    const fault = await proxy.send("add * /witness/ answer 503");
    assert.match(fault, /^ok \d+$/);
    await page.getByRole("button", { name: "Sync now" }).click();
    const lastError = statusValue(page, "Last error");
    await lastError.waitFor({ timeout: SYNC_LIMIT_MS });
    const shown = await lastError.innerText();
    assert.match(shown, /503/);
    assert.match(shown, /Brevanto keeps trying/);
    assert.ok(!shown.includes(token), "the error shows the account token");
    await photograph(page, "sync/status-failing");

    assert.equal(await proxy.send(`remove ${fault.slice(3)}`), "ok");
    await page.getByRole("button", { name: "Sync now" }).click();
    await lastError.waitFor({ state: "detached", timeout: SYNC_LIMIT_MS });

    // A connection the relay's side closes without an answer: the HTTP layer's failure in words too.
    const dropped = await proxy.send("add * /witness/ drop");
    assert.match(dropped, /^ok \d+$/);
    await page.getByRole("button", { name: "Sync now" }).click();
    await lastError.waitFor({ timeout: SYNC_LIMIT_MS });
    const broken = await lastError.innerText();
    assert.match(broken, /^The connection to the server broke off/);
    assert.doesNotMatch(broken, /E2EE|http transport/);
    assert.equal(await proxy.send(`remove ${dropped.slice(3)}`), "ok");
    await page.getByRole("button", { name: "Sync now" }).click();
    await lastError.waitFor({ state: "detached", timeout: SYNC_LIMIT_MS });
  });

  it("sends A's edit at once on Sync now, and B shows it before the idle pass", async () => {
    const { a, b } = devices;
    const before = await head();
    await editTitle(a, "Status review, asked for");
    // Nothing but the idle pass (30 s) would send it now.
    await a.page.getByRole("button", { name: "Sync now" }).click();
    await a.page.getByText("Sync started.").waitFor();
    await eventually(async () => (await head()) > before, "A's edit on the relay", 5_000);
    let asked = 0;
    await eventually(
      async () => {
        if (titleOf(b) === "Status review, asked for") return true;
        if (Date.now() - asked > 1000) {
          asked = Date.now();
          await b.page.getByRole("button", { name: "Sync now" }).click();
        }
        return false;
      },
      "A's edit on B",
      SYNC_LIMIT_MS,
    );
  });

  it("stops A's passes at once when sync is switched off", async () => {
    const { a } = devices;
    const toggle = a.page.getByRole("switch", { name: "Sync this library" });
    await toggle.uncheck();
    await a.page.locator(".toggle-field", { has: toggle }).getByText("Saved.", { exact: true }).waitFor();
    await a.page.getByText("Sync is off for this library.", { exact: true }).waitFor();
    await statusValue(a.page, "Sync").filter({ hasText: /^off$/ }).waitFor();
    assert.equal(await a.page.getByRole("button", { name: "Sync now" }).count(), 0);
    assert.equal((await invokeInPage(a.page, "plugin:db|get_rezavoviv_status")).resolved.configured, false);

    const held = await head();
    // The section's enrollment poll goes on through the proxy; the loop's requests go to the witness.
    const witnessed = async () => (await proxy.requests()).filter((request) => request.target.startsWith("/witness/")).length;
    const requests = await witnessed();
    await editTitle(a, "Status review, kept here");
    // A focus asks the loop for a pass; none runs.
    assert.deepEqual(await invokeInPage(a.page, "plugin:windows|window_show", { window: { type: "main" } }), { resolved: null });
    await new Promise((done) => setTimeout(done, 2000));
    assert.equal(await head(), held, "the relay's head moved");
    assert.equal(await witnessed(), requests, "A's loop still asked the relay");
  });

  it("shows a recovery that waits for the next set-up", async () => {
    const { a } = devices;
    const payload = "barrier";
    const state = {
      protocol_version: 1,
      generation: "g-1",
      account_user_id: account,
      workspace_id: account,
      key_id: "k-1",
      phase: "need_clean_receive",
      barrier_id: "b-1",
      barrier_payload: payload,
      barrier_payload_hash: createHash("sha256").update(payload).digest("base64url"),
    };
    writeAppDb(a.app, `INSERT INTO sync_state (id, value_json) VALUES ('rezavoviv_full_resync_recovery_v1', ${sql(JSON.stringify(state))})`);
    await statusValue(a.page, "Recovery").filter({ hasText: "receiving everything again" }).waitFor({ timeout: SYNC_LIMIT_MS });
    await photograph(a.page, "sync/status-recovery");
    writeAppDb(a.app, "DELETE FROM sync_state WHERE id = 'rezavoviv_full_resync_recovery_v1'");
  });

  it("announced only the first sync, and logged no console or CSP error on either page", () => {
    // The passes since (failed, asked for, recovered) were not announced.
    assert.equal(announced().length, 1);
    for (const device of Object.values(devices)) assert.deepEqual(device.errors, []);
  });
});
