// A hostile page in the GTK window against the user's relay (the relay executable) and a server of the
// page's own that logs what reaches it and lists a pending enrollment under the page's key: the page
// moves the relay to its server and switches sync to the account, the back end asks in its own dialog
// naming the old and the new address (photographed from the X server), Return as the dialog comes up
// (its focus on "Cancel") declines, and the recovery key's approval then asks the user's relay, which
// holds no such request. The page's server receives nothing, no sealed package among it.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { generateKeyPairSync, randomUUID } from "node:crypto";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, openDesktopSession, screenshotPath } from "./harness.mjs";
import { startRecordingServer } from "./fake-rest.mjs";
import { addRelayAccount, serveRelay } from "./relay.mjs";
import { answerDialog, mappedWindowTitled, xkeysClient } from "./xkeys.mjs";

const XSHOT = process.env.XSHOT ?? "../../build/tests/e2e/e2e_xshot";
const MOVE = "Move sync to another server?";
const APPROVAL = "Give the recovery key to another computer?";
const NOT_WAITING =
  'This request is no longer waiting at your relay: it was approved elsewhere, it expired, or it was never made. Ask the other computer to choose "Use another computer" again.';

describe("hardening in the desktop window: sync moves only on the user's own answer", () => {
  const pageKey = generateKeyPairSync("x25519").publicKey.export({ format: "jwk" }).x;
  const requestId = randomUUID();
  let relayHome;
  let relay;
  let base;
  let account;
  let token;
  let pageServer;
  let app;
  let driver;
  let close;
  let keys;

  // The page's own call through its bridge: { resolved } or { refused }.
  const invoke = (cmd, args = {}) =>
    driver.executeAsync(
      `const bridge = await import("/assets/bridge.js");
       try { return { resolved: await bridge.invoke(arguments[0], arguments[1]) }; }
       catch (error) { return { refused: error instanceof Error ? error.message : error }; }`,
      cmd,
      args,
    );

  before(async () => {
    relayHome = await mkdtemp(path.join(tmpdir(), "brevanto-hardening-relay-desktop-"));
    const data = path.join(relayHome, "relay-data");
    ({ account, token } = await addRelayAccount(data, ["--label", "desktop"]));
    relay = serveRelay(data);
    base = await relay.baseUrl;
    pageServer = await startRecordingServer((request, record, body, reply) => {
      if (request.url.startsWith("/sync/e2ee/device-enrollments?")) return reply.json(200, [{ requestId, publicKey: pageKey, status: "pending" }]);
      return reply.json(200, {});
    });
    ({ app, session: driver, close } = await openDesktopSession());
    keys = xkeysClient();
    await eventually(() => driver.execute("return document.querySelector('.status')?.textContent?.includes('Connected') ?? false;"), "connected", 30_000);
    // The user's set-up: the relay (the first one, as Settings > Sync sets it up) and the recovery key.
    const setUp = invoke("plugin:db|set_up_relay", { address: base, token });
    await answerDialog(keys, "Sync through this server?");
    assert.deepEqual(await setUp, { resolved: { address: base, tokenStored: true } });
    const keyText = (await invoke("plugin:db|create_e2ee_identity", { accountUserId: account })).resolved;
    assert.deepEqual(await invoke("plugin:db|import_e2ee_identity", { accountUserId: account, recoveryKey: keyText }), { resolved: null });
  });

  after(async () => {
    keys?.close();
    await close?.();
    await pageServer?.stop();
    relay?.child.kill("SIGTERM");
    await relay?.exited;
    if (relayHome) await rm(relayHome, { recursive: true, force: true });
  });

  // The page's call, answered by Return on the back end's dialog as it comes up; the dialog's text is
  // read from the X server by its title.
  const declinedInDialog = async (cmd, args, photo) => {
    const pending = invoke(cmd, args);
    const dialog = await eventually(() => mappedWindowTitled(MOVE), "the back end's dialog", 15_000);
    if (photo) execFileSync(XSHOT, [await screenshotPath(photo)]);
    assert.equal(await keys.send(`focus ${dialog}`), "ok");
    await keys.tap(["Return"]);
    await eventually(() => !mappedWindowTitled(MOVE), "the dialog gone");
    return pending;
  };

  it("keeps the relay and the source when the user does not confirm the move in the dialog", async () => {
    const moved = await declinedInDialog(
      "plugin:db|set_up_relay",
      { address: pageServer.baseUrl, token: "page-token" },
      "desktop/hardening-relay-move-dialog.png",
    );
    assert.deepEqual(moved, { refused: `Sync was not moved to the relay at ${pageServer.baseUrl}: it was not confirmed in Brevanto's dialog.` });
    const switched = await declinedInDialog("plugin:db|set_sync_source", { source: "account" });
    assert.match(switched.refused, /^Sync was not moved to your account's server at .*: it was not confirmed in Brevanto's dialog\.$/);
    assert.deepEqual(await invoke("plugin:db|get_relay_setup"), { resolved: { address: base, tokenStored: true } });
    assert.notEqual((await invoke("plugin:settings|load")).resolved.sync?.source, "account");
  });

  it("asks the user's relay for the recovery key's request, so the page's server gets no sealed package", async () => {
    assert.deepEqual(await invoke("plugin:db|seal_e2ee_recovery_key_for_device", { accountUserId: account, requestId }), { refused: NOT_WAITING });
    assert.equal(mappedWindowTitled(APPROVAL), null);
    // A request the page makes at the user's relay itself: the dialog names that relay (photographed),
    // and Return as it comes up declines.
    const made = await invoke("plugin:db|relay_request", { method: "POST", path: "/sync/e2ee/device-enrollments", body: JSON.stringify({ publicKey: pageKey }) });
    const hostile = JSON.parse(made.resolved.body).requestId;
    const pending = invoke("plugin:db|seal_e2ee_recovery_key_for_device", { accountUserId: account, requestId: hostile });
    const dialog = await eventually(() => mappedWindowTitled(APPROVAL), "the approval dialog", 15_000);
    execFileSync(XSHOT, [await screenshotPath("desktop/hardening-relay-approval-dialog.png")]);
    assert.equal(await keys.send(`focus ${dialog}`), "ok");
    await keys.tap(["Return"]);
    assert.deepEqual(await pending, { refused: "The request was not approved on this computer, so the recovery key was not given." });
    const held = await (await fetch(`${base}/sync/e2ee/device-enrollments/${hostile}`, { headers: { authorization: `Bearer ${token}` } })).json();
    assert.equal(held.status, "pending");
    assert.deepEqual(pageServer.requests, []);
  });
});
