// A hostile page against the real executable and the real relay: it asks the back end to seal the
// recovery key to its own key (for a request id it made up, and for a request it made at the relay
// itself, which the user does not approve), publishes record ids of a mebibyte, and the relay is held
// by idle, trickling and reconnecting connections while the app's page and a client with the token are
// served. Each attempt is refused with a sentence, the home's listing is the same before and after
// (the relay's folder is apart), and the library opens again after a restart.

import assert from "node:assert/strict";
import { generateKeyPairSync, randomUUID } from "node:crypto";
import { mkdtemp, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { holdConnections } from "./hold-connections.mjs";
import { eventually, invokeInPage, photograph, openBrowser, openConnectedPage, rows, startBrevanto } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";
import { addRelayAccount, serveRelay, setUpRelayAnswered } from "./relay.mjs";

const ENROLLMENTS = "/sync/e2ee/device-enrollments";
const NOT_WAITING =
  'This request is no longer waiting at your relay: it was approved elsewhere, it expired, or it was never made. Ask the other computer to choose "Use another computer" again.';
const DECLINED = "The request was not approved on this computer, so the recovery key was not given.";
const LONG_ID = "invalid publish request: a recordId and a payloadHash must be 1 to 256 bytes long";

/** An X25519 public key as the app writes one: unpadded base64url of its 32 bytes. */
const x25519PublicKey = () => generateKeyPairSync("x25519").publicKey.export({ format: "jwk" }).x;

/** A request through the back end's fetch (plugin:http), as the page's own relay calls go. */
function pageFetch(page, method, url, token, body) {
  const request = {
    method,
    url,
    headers: [["authorization", `Bearer ${token}`], ...(body === undefined ? [] : [["content-type", "application/json"]])],
    body: body === undefined ? null : JSON.stringify(body),
  };
  return page.evaluate(async (request) => {
    const bridge = await import("/assets/bridge.js");
    try {
      const head = await bridge.invoke("plugin:http|fetch", { request });
      let text = "";
      for (;;) {
        const piece = await bridge.invoke("plugin:http|fetch_read_body", { rid: head.rid });
        text += atob(piece.chunk);
        if (piece.done) break;
      }
      return { status: head.status, body: text };
    } catch (error) {
      return { refused: String(error) };
    }
  }, request);
}

describe("hardening: the recovery key and the relay", () => {
  let relayHome;
  let relay;
  let base;
  let account;
  let token;
  let app;
  let browser;
  let page;
  let restarted;
  let listed;
  const sessionId = randomUUID();
  const relayGet = async (target) => (await fetch(`${base}${target}`, { headers: { authorization: `Bearer ${token}` } })).json();

  before(async () => {
    relayHome = await mkdtemp(path.join(tmpdir(), "brevanto-hardening-relay-"));
    const data = path.join(relayHome, "relay-data");
    ({ account, token } = await addRelayAccount(data, ["--label", "laptop"]));
    relay = serveRelay(data);
    base = await relay.baseUrl;
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);

    // The user's set-up: the relay of Settings > Sync, its token, this computer's recovery key, a session.
    const ok = (answer) => assert.ok(!("refused" in answer), JSON.stringify(answer));
    ok(await invokeInPage(page, "plugin:settings|save", { settings: { general: { cloud_sync_enabled: false } } }));
    ok(await setUpRelayAnswered(app, page, base, token));
    const keyText = (await invokeInPage(page, "plugin:db|create_e2ee_identity", { accountUserId: account })).resolved;
    ok(await invokeInPage(page, "plugin:db|import_e2ee_identity", { accountUserId: account, recoveryKey: keyText }));
    ok(await invokeInPage(page, "plugin:db|wait_until_ready"));
    ok(await invokeInPage(page, "plugin:db|execute", { sql: "INSERT INTO sessions (id, title) VALUES (?, 'Relay review')", params: [sessionId] }));
    listed = await homeListing(app.home);
  });

  after(async () => {
    await browser?.close();
    await restarted?.stop();
    await app?.stop();
    relay?.child.kill("SIGTERM");
    await relay?.exited;
    if (relayHome) await rm(relayHome, { recursive: true, force: true });
  });

  it("seals the recovery key only for a request the user approved, and never hands the package to the page", async () => {
    const seal = (args) => invokeInPage(page, "plugin:db|seal_e2ee_recovery_key_for_device", { accountUserId: account, ...args });
    const pageKey = x25519PublicKey();
    // The form of the attack: any request id and the page's own key.
    assert.deepEqual(await seal({ requestId: randomUUID(), recipientPublicKey: pageKey }), { refused: NOT_WAITING, connectionError: false });

    // A request made at the relay itself with a key of the attacker's and the account's token: the back
    // end asks the user, who does not approve it.
    const made = await pageFetch(page, "POST", `${base}${ENROLLMENTS}`, token, { publicKey: pageKey });
    assert.equal(made.status, 200, JSON.stringify(made));
    const hostile = JSON.parse(made.body).requestId;
    const [declined, asked] = await Promise.all([
      seal({ requestId: hostile, recipientPublicKey: pageKey }),
      app.answerQuestion("Give the recovery key to another computer?", "no"),
    ]);
    assert.deepEqual(declined, { refused: DECLINED, connectionError: false });
    assert.ok(asked.includes(pageKey.slice(0, 8)), "the back end asked the user, naming the request's code");
    const held = await relayGet(`${ENROLLMENTS}/${hostile}`);
    assert.equal(held.status, "pending");
    assert.equal(held.package, undefined);

    // Another computer's request that the user approves: the answer carries nothing, the relay the package.
    const created = await fetch(`${base}${ENROLLMENTS}`, {
      method: "POST",
      headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
      body: JSON.stringify({ publicKey: x25519PublicKey() }),
    });
    const { requestId } = await created.json();
    const [approved] = await Promise.all([seal({ requestId }), app.answerQuestion("Give the recovery key to another computer?")]);
    assert.deepEqual(approved, { resolved: null });
    const sealed = await relayGet(`${ENROLLMENTS}/${requestId}`);
    assert.equal(sealed.status, "sealed");
    assert.deepEqual(Object.keys(sealed.package), ["ephemeralPublicKey", "nonce", "ciphertext"]);
    // Approved once, it is waiting no more.
    assert.deepEqual(await seal({ requestId }), { refused: NOT_WAITING, connectionError: false });
    assert.deepEqual(changedEntries(listed, await homeListing(app.home)), []);
  });

  it("refuses record ids longer than 256 bytes, and a page stays small", async () => {
    const endpoint = `${base}/witness/${account}`;
    const event = (recordId) => ({ recordId, payloadHash: "h", payload: "sealed" });
    const refused = await pageFetch(page, "POST", endpoint, token, { initialize: true, events: Array.from({ length: 3 }, (_, i) => event(`${i}`.repeat(1024 * 1024))) });
    assert.deepEqual(refused, { status: 400, body: LONG_ID });
    const accepted = await pageFetch(page, "POST", endpoint, token, { initialize: true, events: [event(randomUUID())] });
    assert.equal(accepted.status, 200, JSON.stringify(accepted));
    const read = await pageFetch(page, "GET", `${endpoint}?afterSequence=0`, token);
    assert.equal(JSON.parse(read.body).events.length, 1);
    assert.ok((await stat(path.join(relayHome, "relay-data", "relay.db"))).size < 1024 * 1024);
    assert.deepEqual(changedEntries(listed, await homeListing(app.home)), []);
  });

  it("serves the app and a client with the token while idle and trickling connections hold the relay", async () => {
    const port = Number(new URL(base).port);
    // From the clients' own address and two others, as programs on this machine and beside it would.
    const attack = holdConnections(port, { idle: 200, trickling: 150, from: ["127.0.0.1", "127.0.0.2", "127.0.0.3"] });
    try {
      // Past the relay's 128 slots and its 5 s head limit, the attack renewing what it loses.
      await new Promise((done) => setTimeout(done, 6000));
      for (let round = 0; round < 3; round += 1) {
        const config = await pageFetch(page, "GET", `${base}/sync/config`, token);
        assert.equal(config.status, 200, JSON.stringify(config));
        assert.equal(JSON.parse(config.body).workspaceId, account);
        assert.equal((await relayGet(`${ENROLLMENTS}?status=pending`)).length, 1);
      }
      // The section's own check of the relay, as the user sees it.
      await page.goto(new URL("/app/settings?tab=sync", app.origin).href);
      await page.getByText("Sync is off for this library.").waitFor({ timeout: 15_000 });
      await photograph(page, "hardening/relay-held-settings");
      const closed = await attack.closedByServer();
      assert.ok(closed > 350, `the relay closed ${closed} held connections`);
    } finally {
      await attack.stop();
    }
    assert.deepEqual(changedEntries(listed, await homeListing(app.home)), []);
  });

  it("opens the library again after a restart", async () => {
    await browser.close();
    browser = null;
    await app.stop({ keepHome: true });
    restarted = await startBrevanto({}, { home: app.home });
    app = null;
    browser = await openBrowser();
    const again = await openConnectedPage(browser, restarted);
    assert.deepEqual(await invokeInPage(again, "plugin:db|wait_until_ready"), { resolved: null });
    assert.deepEqual(rows(restarted, `SELECT title FROM sessions WHERE id = '${sessionId}'`), [{ title: "Relay review" }]);
    const status = await invokeInPage(again, "plugin:db|get_e2ee_identity_status", { accountUserId: account });
    assert.equal(status.resolved.configured, true);
    await eventually(async () => (await relayGet("/sync/config")).workspaceId === account, "the relay still serving");
  });
});
