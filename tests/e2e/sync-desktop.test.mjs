// Settings > Sync and the Sync conflicts page in the executable's own GTK/WebKit window (the test runs
// under xvfb-run), driven through WebKitGTK's WebDriver against the real relay on 127.0.0.1: the empty
// section, the recovery key's three ways, the key shown once, the refusal an empty library gets as an
// account's first computer, another computer's request approved only in the desktop's own dialog
// (photographed from the X server), a conflict, and the sync loop's status list (running, failing once the
// relay is gone, a pending recovery once sync is switched off), each photographed light and dark, narrow
// and wide.

import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { createHash, generateKeyPairSync } from "node:crypto";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { DESKTOP_ORIGIN, eventually, openDesktopSession, windowControls, photographWindow, screenshotPath, writeAppDb } from "./harness.mjs";
import { relayExecutable, serveRelay } from "./relay.mjs";
import { answerDialog, mappedWindowTitled, xkeysClient } from "./xkeys.mjs";

const XSHOT = process.env.XSHOT ?? "../../build/tests/e2e/e2e_xshot";
const APPROVAL = "Give the recovery key to another computer?";
const MOVE = "Move sync to another server?";
const FIRST_RELAY = "Sync through this server?";

describe("sync in the desktop window", () => {
  let app;
  let driver;
  let close;
  let relayHome;
  let relay;
  let base;
  let token;
  let account;
  let keys;

  before(async () => {
    relayHome = await mkdtemp(path.join(tmpdir(), "brevanto-sync-desktop-"));
    const data = path.join(relayHome, "relay-data");
    const added = await promisify(execFile)(relayExecutable, ["account", "add", "--data", data, "--label", "desktop"]);
    token = added.stdout.match(/^token ([A-Za-z0-9_-]{43})$/m)[1];
    account = added.stdout.match(/^id ([0-9a-f-]{36})$/m)[1];
    relay = serveRelay(data);
    base = await relay.baseUrl;
    ({ app, session: driver, close } = await openDesktopSession());
    keys = xkeysClient();
  });

  after(async () => {
    keys?.close();
    await close?.();
    relay?.child.kill("SIGTERM");
    await relay?.exited;
    await rm(relayHome, { recursive: true, force: true });
  });

  const visible = (text) =>
    driver.execute("return document.body.innerText.includes(arguments[0]);", text);
  const waitFor = (text, timeout = 15_000) => eventually(() => visible(text), `"${text}"`, timeout);
  const { button, press, fill } = windowControls(() => driver);

  it("shows the section from empty to the key, and tells an empty library how sync starts", async () => {
    await eventually(() => driver.execute("return document.querySelector('.status')?.textContent?.includes('Connected') ?? false;"), "connected", 30_000);
    await driver.navigate(`${DESKTOP_ORIGIN}/app/settings?tab=sync`);
    await button("Save and connect");
    await photographWindow(driver, "desktop/sync-empty");

    // Through the account instead, one at a time: the relay's fields give way to the sign-in.
    // A move of sync from the account's server the user confirms in the back end's dialog ("Move sync").
    const choose = async (source, confirmed = false) => {
      const radio = await eventually(
        () => driver.execute("return document.querySelector('input[name=sync-source][value=' + arguments[0] + ']');", source),
        `the choice "${source}"`,
      );
      await driver.click(radio);
      if (confirmed) {
        const dialog = await eventually(() => mappedWindowTitled(MOVE), "the dialog of the move", 15_000);
        assert.equal(await keys.send(`focus ${dialog}`), "ok");
        for (const key of ["Tab", "Return"]) await keys.tap([key]);
      }
      await eventually(() => driver.execute("return arguments[0].checked;", radio), `"${source}" chosen`);
    };
    await choose("account");
    await waitFor("Sign in to sync this library through your account.");
    assert.equal(await visible("Relay address"), false);
    await photographWindow(driver, "desktop/sync-account-choice");
    await choose("relay", true);
    await button("Save and connect");

    // The first relay is the user's step too: the back end's dialog asks, and the page says it waits.
    await fill("Relay address", base);
    await fill("Account token", token);
    await press("Save and connect");
    await waitFor("Waiting for your confirmation…");
    await answerDialog(keys, FIRST_RELAY);
    await button("Create a recovery key");
    await button("Use another computer");
    await photographWindow(driver, "desktop/sync-recovery-key-choices");

    await press("Create a recovery key");
    const key = await eventually(
      () => driver.execute("return document.body.innerText.match(/corvane-e2ee-v1:[A-Za-z0-9_-]+/)?.[0] ?? null;"),
      "the key shown",
    );
    assert.match(key, /^corvane-e2ee-v1:[A-Za-z0-9_-]{43}$/);
    await photographWindow(driver, "desktop/sync-recovery-key-once");

    // Sync is on by default: with the key stored the library is configured at once, and an empty one
    // cannot start the account's log.
    await press("I have saved it");
    await waitFor("Make a session here first");
    await photographWindow(driver, "desktop/sync-empty-library");
  });

  it("gives the key to another computer only once the user approves its code in the desktop's dialog", async () => {
    const publicKey = generateKeyPairSync("x25519").publicKey.export({ format: "jwk" }).x;
    const code = publicKey.slice(0, 8);
    const relayCall = async (method, target, body) => {
      const headers = { authorization: `Bearer ${token}`, "content-type": "application/json" };
      return (await fetch(`${base}${target}`, { method, headers, body: body && JSON.stringify(body) })).json();
    };
    const { requestId } = await relayCall("POST", "/sync/e2ee/device-enrollments", { publicKey });
    await waitFor(code);
    // Cancelled in the dialog (Escape), or Return pressed as it came up (the focus rests on "Cancel"):
    // nothing is sealed, and the page says so.
    const answer = async (...taps) => {
      await press("Approve");
      const dialog = await eventually(() => mappedWindowTitled(APPROVAL), "the approval dialog", 15_000);
      await waitFor("Confirm in the dialog Brevanto opened");
      return async () => {
        assert.equal(await keys.send(`focus ${dialog}`), "ok");
        for (const key of taps) await keys.tap([key]);
        await eventually(() => !mappedWindowTitled(APPROVAL), "the dialog gone");
      };
    };
    for (const key of ["Escape", "Return"]) {
      await (await answer(key))();
      await waitFor("The request was not approved on this computer, so the recovery key was not given.");
      assert.equal((await relayCall("GET", `/sync/e2ee/device-enrollments/${requestId}`)).status, "pending", key);
    }

    // The user moves to "Approve" and presses it.
    const confirm = await answer("Tab", "Return");
    execFileSync(XSHOT, [await screenshotPath("desktop/sync-approval-dialog.png")]);
    await confirm();
    await waitFor(`Approved ${code}.`);
    const sealed = await relayCall("GET", `/sync/e2ee/device-enrollments/${requestId}`);
    assert.equal(sealed.status, "sealed");
    assert.deepEqual(Object.keys(sealed.package), ["ephemeralPublicKey", "nonce", "ciphertext"]);
    await photographWindow(driver, "desktop/sync-approved");
  });

  it("lists a conflict on the Sync conflicts page", async () => {
    writeAppDb(
      app,
      "INSERT INTO sessions (id, title, started_at) VALUES ('s-plan', 'Quarterly plan', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));" +
        "INSERT INTO e2ee_field_conflicts (id, workspace_id, table_name, row_id, field_name, lost_side, writer_id, revision, edited_at_ms, value_json) " +
        "SELECT 'c-title', workspace_id, 'sessions', id, 'title', 'remote', 'device-b', 3, 1767000000000, '\"Quarterly planning, with the budget\"' FROM sessions WHERE id = 's-plan';",
    );
    await driver.navigate(`${DESKTOP_ORIGIN}/app/sync-conflicts`);
    await waitFor("Quarterly planning, with the budget");
    await button("Use this value");
    await photographWindow(driver, "desktop/sync-conflicts");
  });

  it("shows the sync loop's status: running, failing once the relay is gone, and a recovery waiting while sync is off", async () => {
    // The status list is brought into view in each size (a narrow window has it below the fold).
    const statusInView = () => driver.execute("document.querySelector('.sync-status').scrollIntoView({ block: 'center' });");
    // A session made in the window, which sync takes along: the window's next start configures sync.
    await driver.navigate(`${DESKTOP_ORIGIN}/app`);
    await press("New session");
    await eventually(() => driver.execute("return location.pathname.startsWith('/app/session/');"), "the new session's page");
    await driver.navigate(`${DESKTOP_ORIGIN}/app/settings?tab=sync`);
    await waitFor("Sync is on for this library.", 30_000);
    await press("Sync now");
    await eventually(
      () => driver.execute("const text = document.body.innerText; return /Last sync/.test(text) && !/Last sync\s*not yet/.test(text);"),
      "a pass done",
      15_000,
    );
    await photographWindow(driver, "desktop/sync-status-running", statusInView);

    relay.child.kill("SIGTERM");
    await relay.exited;
    await press("Sync now");
    await waitFor("Last error", 15_000);
    await photographWindow(driver, "desktop/sync-status-failing", statusInView);

    const toggle = await driver.execute("return document.querySelector('input[role=switch]:checked');");
    await driver.execute("arguments[0].scrollIntoView({ block: 'center' });", toggle);
    await driver.click(toggle);
    await waitFor("Sync is off for this library.");
    const payload = "barrier";
    const state = {
      protocol_version: 1,
      generation: "g-1",
      account_user_id: account,
      workspace_id: account,
      key_id: "k-1",
      phase: "need_barrier_confirm",
      barrier_id: "b-1",
      barrier_payload: payload,
      barrier_payload_hash: createHash("sha256").update(payload).digest("base64url"),
    };
    writeAppDb(app, `INSERT INTO sync_state (id, value_json) VALUES ('rezavoviv_full_resync_recovery_v1', '${JSON.stringify(state)}')`);
    await waitFor("waiting for the server to confirm that mark", 15_000);
    await photographWindow(driver, "desktop/sync-status-recovery", statusInView);
  });
});
