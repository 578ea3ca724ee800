// Settings > Sync through two real executables, each with its own home, and the real relay on
// 127.0.0.1 (A reaches it directly, B through the fault proxy, as through a tunnel): A enters the
// relay's address and the account token, creates a recovery key, stores it and turns sync on; B enters
// the same, chooses "Use another computer", A approves the request that shows B's code, B receives the
// key (both report the same key id), turns sync on and shows A's note. A title edited on both sides
// while the proxy holds B's exchanges with the relay gives B one open conflict; "Use this value" there
// publishes the lost title and A shows it. A wrong token is told as such. Afterwards neither home, log
// nor console holds the key text, no page logged a console or CSP error, and each quit left no task
// running and no database connection borrowed.
//
// With BREVANTO_E2E_RELAY_CHANGES=1 the relay runs with its change routes, its set-up record offers the
// token mode, and both computers are put under it (configure_rezavoviv_token) in the same steps.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { startFaultProxy } from "./fault-proxy.mjs";
import { eventually, foundIn, invokeInPage, newSessionInPage, photograph, rows, startWithConnectedPage, watchCommands } from "./harness.mjs";
import { relayExecutable, serveRelay, enterRelay } from "./relay.mjs";

const SYNC_LIMIT_MS = 15_000;
const A_NOTE = "Agreed on the budget before the break";
const sql = (text) => `'${String(text).replaceAll("'", "''")}'`;
const TOKEN_MODE = process.env.BREVANTO_E2E_RELAY_CHANGES === "1";
// The command turning sync on sends, by the mode the relay's set-up record offers.
const CONFIGURE = TOKEN_MODE ? "plugin:db|configure_rezavoviv_token" : "plugin:db|configure_e2ee_replica";
const OTHER_CONFIGURE = TOKEN_MODE ? "plugin:db|configure_e2ee_replica" : "plugin:db|configure_rezavoviv_token";
// Screenshots of the token mode's run go beside the replica mode's, not over them.
const shot = (page, name) => photograph(page, TOKEN_MODE ? name.replace("sync/", "sync/token-") : name);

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
  const sent = [];
  watchCommands(run.page, sent);
  await openSync(run);
  return { ...run, consoleText, errors, sent };
}

async function openSync({ page, app }) {
  await page.goto(new URL("/app/settings?tab=sync", app.origin).href);
}

async function turnSyncOn({ page, sent }) {
  await page.getByRole("button", { name: "Turn on sync" }).click();
  await page.getByText("Sync is on for this library.").waitFor({ timeout: SYNC_LIMIT_MS });
  await page.getByRole("definition").filter({ hasText: /^running$/ }).waitFor({ timeout: SYNC_LIMIT_MS });
  assert.ok(sent.some(({ cmd }) => cmd === CONFIGURE), `${CONFIGURE} sent`);
  assert.equal(sent.filter(({ cmd }) => cmd === OTHER_CONFIGURE).length, 0);
}

// Within the page, as its own links go: a reload would start the window again, and with it sync's set-up.
async function navigate(page, path) {
  await page.evaluate((target) => {
    history.pushState(null, "", target);
    dispatchEvent(new Event("brevanto:route-changed"));
  }, path);
}

async function editTitle(page, app, sessionId, title) {
  const field = page.getByRole("textbox", { name: "Session title" });
  await field.fill(title);
  await field.blur();
  await eventually(() => titleOf(app, sessionId) === title, `the title "${title}" saved`);
}

// The main window brought forward: the back end's replica loop runs a pass at once (at most every 10 s;
// otherwise its idle pass comes within 30 s).
async function focusMain(page) {
  assert.deepEqual(await invokeInPage(page, "plugin:windows|window_show", { window: { type: "main" } }), { resolved: null });
}

// Waits for `probe` while bringing the device's main window forward once a second: a nudge within 10 s
// of the last one is not taken, so one call alone can leave the pass to the idle timer.
async function syncedOn(device, probe, what) {
  let nudgedAt = 0;
  return eventually(async () => {
    if (Date.now() - nudgedAt >= 1000) {
      await focusMain(device.page);
      nudgedAt = Date.now();
    }
    return probe();
  }, what, SYNC_LIMIT_MS);
}

const titleOf = (app, sessionId) => rows(app, `SELECT title FROM sessions WHERE id = ${sql(sessionId)}`)[0]?.title;

// Sync is switched off before the key is there, so that it is turned on as its own step. Nothing runs
// yet, so the switch takes effect at once.
async function switchSyncOff(page) {
  const toggle = page.getByRole("switch", { name: "Sync this library" });
  await toggle.uncheck();
  await page.locator(".toggle-field", { has: toggle }).getByText("Saved.", { exact: true }).waitFor();
}

describe("Settings > Sync", () => {
  let relayHome;
  let relay;
  let proxy;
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
    relay = serveRelay(data, TOKEN_MODE ? ["--changes"] : []);
    base = await relay.baseUrl;
    proxy = await startFaultProxy(base);
    [a, b] = await Promise.all([device(), device()]);
  });

  after(async () => {
    await a?.close();
    await b?.close();
    await proxy?.stop();
    relay?.child.kill("SIGTERM");
    await relay?.exited;
    await rm(relayHome, { recursive: true, force: true });
  });

  it("tells a wrong token, and a right one leads to the recovery key's three ways", async () => {
    const page = a.page;
    await shot(page, "sync/empty");
    await enterRelay(a.app, page, `${base}/`, "not-the-token");
    await page.getByText("The relay did not accept this account token.").waitFor();
    await enterRelay(a.app, page, base, token);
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
    assert.equal(await page.getByText("This is not a recovery key.").count(), 0, "the refusal outlived its form");
    // The address is kept in the settings, the token only in the secure store.
    assert.equal(foundIn(a.app.home, token), "");
    await shot(page, "sync/recovery-key-choices");
  });

  let keyText;
  let keyId;

  it("creates a recovery key, shows it once and stores it on \"I have saved it\"", async () => {
    const page = a.page;
    await page.getByRole("button", { name: "Create a recovery key" }).click();
    const shown = page.getByRole("status", { name: "Your recovery key" });
    keyText = (await shown.textContent()).trim();
    assert.match(keyText, /^corvane-e2ee-v1:[A-Za-z0-9_-]{43}$/);
    await shot(page, "sync/recovery-key-once");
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

  let sessionId;

  it("turns sync on for A's library, a note typed before it included", async () => {
    sessionId = await newSessionInPage(a.page, a.app, "Budget review");
    await a.page.getByRole("textbox", { name: "Notes" }).click();
    await a.page.keyboard.type(A_NOTE);
    await eventually(() => rows(a.app, `SELECT body FROM session_documents WHERE session_id = ${sql(sessionId)}`)[0]?.body.includes(A_NOTE), "A's note saved");
    await openSync(a);
    await turnSyncOn(a);
    await a.page.getByRole("term").filter({ hasText: /^Last sync$/ }).waitFor();
    await shot(a.page, "sync/section-configured");
  });

  it("moves the key to B when A approves B's request, whose code both show", async () => {
    await enterRelay(b.app, b.page, proxy.url, token);
    await switchSyncOff(b.page);
    await b.page.getByRole("button", { name: "Use another computer" }).click();
    const code = (await b.page.locator(".fingerprint").textContent({ timeout: 10_000 })).trim();
    assert.match(code, /^[A-Za-z0-9_-]{8}$/);
    await b.page.getByText("Waiting for approval.").waitFor();
    await shot(b.page, "sync/enrollment-wait");

    const request = a.page.getByRole("listitem").filter({ hasText: code });
    await request.waitFor({ timeout: 10_000 });
    await shot(a.page, "sync/enrollment-approval");
    // The back end asks on its terminal before it seals, naming the code: the user confirms there.
    await request.getByRole("button", { name: "Approve" }).click();
    assert.ok((await a.app.answerQuestion("Give the recovery key to another computer?")).includes(code));
    await a.page.getByText(`Approved ${code}.`).waitFor();

    // B polls every 3 s, opens the package and consumes the request.
    await b.page.getByText("Sync is off for this library.").waitFor({ timeout: 10_000 });
    const status = (await invokeInPage(b.page, "plugin:db|get_e2ee_identity_status", { accountUserId: account })).resolved;
    assert.deepEqual([status.configured, status.keyId], [true, keyId]);
    await shot(b.page, "sync/section-with-key");
  });

  it("turns sync on for B, which then shows A's note on its session page", async () => {
    await turnSyncOn(b);
    await eventually(() => rows(b.app, `SELECT body FROM session_documents WHERE session_id = ${sql(sessionId)}`)[0]?.body.includes(A_NOTE), "A's note on B", SYNC_LIMIT_MS);
    await navigate(b.page, `/app/session/${encodeURIComponent(sessionId)}`);
    await b.page.getByRole("textbox", { name: "Notes" }).getByText(A_NOTE).waitFor();
  });

  // The held replies make the two edits meet through the replica loop's order of passes (B asks for A's
  // edit in vain, then sends its own). A token-mode cycle publishes and sends before it receives: under
  // the same hold B ends with no open conflict, so the token-mode run leaves this case out.
  const heldRepliesSkip = TOKEN_MODE && "the held-replies conflict follows the replica loop's order of passes";
  it("gives B one open conflict for a title edited on both sides while the relay's replies are held, and Use this value reaches A", { skip: heldRepliesSkip }, async () => {
    await navigate(a.page, `/app/session/${encodeURIComponent(sessionId)}`);
    // B's exchanges with the relay wait at the proxy: A's edit is published and B asks for it in vain,
    // then B's own edit is made later, without it.
    const hold = await proxy.send("add * /witness/ stall");
    assert.match(hold, /^ok \d+$/);
    const heldBefore = (await proxy.requests()).length;
    await editTitle(a.page, a.app, sessionId, "Budget review (A)");
    const unsent = (device) => rows(device.app, `SELECT count(*) AS n FROM e2ee_dirty_rows WHERE workspace_id = ${sql(account)} AND row_id = ${sql(sessionId)}`)[0].n;
    await syncedOn(a, () => unsent(a) === 0, "A's edit published");
    await eventually(async () => (await proxy.requests()).length > heldBefore, "B's request for A's edit held", SYNC_LIMIT_MS);
    await editTitle(b.page, b.app, sessionId, "Budget review (B)");
    assert.equal(await proxy.send(`remove ${hold.slice(3)}`), "ok");

    // The later edit, B's, wins on both; B keeps A's title as the value that lost.
    const open = `SELECT table_name, row_id, field_name, lost_side, value_json FROM e2ee_field_conflicts WHERE resolved_at IS NULL`;
    await eventually(() => rows(b.app, open).length > 0, "B's conflict", SYNC_LIMIT_MS);
    assert.deepEqual(rows(b.app, open), [{ table_name: "sessions", row_id: sessionId, field_name: "title", lost_side: "remote", value_json: JSON.stringify("Budget review (A)") }]);
    await eventually(() => titleOf(a.app, sessionId) === "Budget review (B)", "B's title on A", SYNC_LIMIT_MS);

    await navigate(b.page, "/app/sync-conflicts");
    const item = b.page.locator(".conflict").filter({ hasText: "Budget review (A)" });
    await item.waitFor();
    await shot(b.page, "sync/conflicts");
    await item.getByRole("button", { name: "Use this value" }).click();
    await item.waitFor({ state: "detached" });
    assert.equal(titleOf(b.app, sessionId), "Budget review (A)");
    assert.deepEqual(rows(b.app, open), []);
    await syncedOn(b, () => unsent(b) === 0, "B's choice published");
    await eventually(() => titleOf(a.app, sessionId) === "Budget review (A)", "the restored title on A", SYNC_LIMIT_MS);
  });

  it("left the key text in no home, log or console, and no page logged an error", async () => {
    // The relay holds only the package sealed to B.
    assert.equal(foundIn(relayHome, keyText), "");
    for (const run of [a, b]) {
      const { resolved: logsDir } = await invokeInPage(run.page, "plugin:tracing|logs_dir");
      // A clean exit writes everything queued for app.log first.
      run.app.child.kill("SIGTERM");
      assert.deepEqual(await run.app.exited, { code: 0, signal: null });
      // The sync tasks ended with the runtime, and the connections their session borrowed came back.
      const log = await readFile(path.join(logsDir, "app.log"), "utf8");
      for (const event of ["runtime_shutdown_left_tasks", "exit_database_workers_unjoined", "RezavOviv teardown at exit did not end in time"])
        assert.equal(log.includes(event), false, `${event} in app.log`);
      assert.equal(foundIn(run.app.home, keyText), "");
      assert.equal(run.consoleText.filter((text) => text.includes(keyText)).length, 0);
      assert.deepEqual(run.errors, []);
    }
  });
});
