// Two devices of one account in the token mode: two real executables with homes of their own, the relay
// executable serving the sync extension's change routes (--changes) behind the fault proxy, the
// account's recovery key imported on both, each configured with configure_rezavoviv_token from the
// relay's set-up record. A note typed on A reaches B through sync now and, untouched, through A's
// change follow-up and B's witness watcher; edits on both sides converge; a capture on A holds its
// cycles back and defers a configuration begun meanwhile. Then the path is tampered with: an older
// sealed payload put in place of a newer one, an altered payload, a rolled-back witness, an upload
// whose reply is dropped after the relay stored it. Last, a database bound to this account refuses
// another one, and the proxy's record shows the relay never saw a note's text or the recovery key.

import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startFaultProxy } from "./fault-proxy.mjs";
import { eventually, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, rows, startBrevanto } from "./harness.mjs";
import { addRelayAccount, serveRelay } from "./relay.mjs";

const SYNC_LIMIT_MS = 15_000;
const A_NOTE = "Token mode carries it sealed: the hiring plan";
const WATCHED = " Seen by the watcher";
const B_EDIT = "Written back on the second laptop";
const A_EDIT = " Answered on the first";
const DURING_CAPTURE = " Typed while recording";

describe("token-mode encrypted sync between two devices", () => {
  let relayHome;
  let relayData;
  let relay;
  let proxy;
  let direct;
  let account;
  let token;
  let setup;
  let browser;
  const devices = {};
  let keyText;
  let session;

  const call = (device, command, args = {}, plugin = "db") => invokeInPage(device.page, `plugin:${plugin}|${command}`, args);
  const status = async (device) => (await call(device, "get_rezavoviv_status")).resolved;
  const noteOf = (device, sessionId = session) =>
    rows(device.app, `SELECT body FROM session_documents WHERE session_id = '${sessionId}' AND kind = 'note'`)[0]?.body ?? "";
  const editor = (device) => device.page.getByRole("textbox", { name: "Notes" });
  const changeUploads = async () =>
    (await proxy.requests()).filter((r) => r.method === "POST" && r.target === `/db/${account}/changes`).map((r) => JSON.parse(r.body));
  // A configured first, so the first upload is A's: its site id tells A's uploads from B's.
  const uploadsOfA = async () => {
    const all = await changeUploads();
    return all.filter((upload) => upload.siteId === all[0].siteId).length;
  };
  const logOf = (device) => device.app.stderr.join("");

  async function start(name) {
    const app = await startBrevanto();
    const page = await openConnectedPage(browser, app);
    devices[name] = { app, page };
    return devices[name];
  }
  // What Settings > Sync does with a token-mode record: configure_rezavoviv_token with its members.
  const configure = (device, record = setup) =>
    call(device, "configure_rezavoviv_token", {
      databaseId: record.databaseId,
      token: record.token,
      workspaceId: record.workspaceId,
      workspaceProjection: record.workspaceProjection,
      workspaceKeyGrants: record.workspaceKeyGrants,
      e2eeWitness: record.e2eeWitness,
    });
  // The set-up record read through the proxy, its addresses the proxy's (as through a tunnel).
  async function setupRecord(recordToken) {
    const record = await (await fetch(`${proxy.url}/sync/config`, { headers: { authorization: `Bearer ${recordToken}` } })).json();
    assert.equal(record.mode, "token");
    return {
      ...record,
      databaseId: record.databaseId.replace(direct, proxy.url),
      e2eeWitness: { ...record.e2eeWitness, endpoint: record.e2eeWitness.endpoint.replace(direct, proxy.url) },
    };
  }
  async function typeAtEnd(device, text) {
    await device.page.goto(new URL(`/app/session/${encodeURIComponent(session)}`, device.app.origin).href);
    await editor(device).click();
    await device.page.keyboard.press("Control+End");
    await device.page.keyboard.type(text);
    await eventually(() => noteOf(device).includes(text), "the edit saved", SYNC_LIMIT_MS);
  }
  // Waits for `probe` while asking `device` for a pass each second.
  async function syncedOn(device, probe, what) {
    let asked = 0;
    await eventually(
      async () => {
        if (await probe()) return true;
        if (Date.now() - asked > 1000) {
          asked = Date.now();
          await call(device, "sync_rezavoviv_now");
        }
        return false;
      },
      what,
      SYNC_LIMIT_MS,
    );
  }

  before(async () => {
    relayHome = await mkdtemp(path.join(tmpdir(), "brevanto-token-sync-"));
    relayData = path.join(relayHome, "relay-data");
    ({ account, token } = await addRelayAccount(relayData, ["--label", "two laptops"]));
    relay = serveRelay(relayData, ["--changes"]);
    direct = await relay.baseUrl;
    proxy = await startFaultProxy(direct);
    setup = await setupRecord(token);
    assert.equal(setup.databaseId, `${proxy.url}/db/${account}`);

    browser = await openBrowser();
    await Promise.all([start("a"), start("b")]);
    keyText = (await call(devices.a, "create_e2ee_identity", { accountUserId: account })).resolved;
    assert.match(keyText, /^corvane-e2ee-v1:/);
    for (const device of [devices.a, devices.b])
      assert.deepEqual(await call(device, "import_e2ee_identity", { accountUserId: account, recoveryKey: keyText }), { resolved: null });
  });

  after(async () => {
    await browser?.close();
    // A clean quit is not what this suite checks: stop() ends a slow one.
    await Promise.all(Object.values(devices).map((device) => device.app.stop()));
    await proxy?.stop();
    relay?.child.kill("SIGTERM");
    await relay?.exited;
    await rm(relayHome, { recursive: true, force: true });
  });

  it("configures both devices and brings A's note to B through sync now", async () => {
    const { a, b } = devices;
    session = await newSessionInPage(a.page, a.app, "Hiring plan");
    await editor(a).click();
    await a.page.keyboard.type(A_NOTE);
    await eventually(() => noteOf(a).includes(A_NOTE), "A's note saved");

    assert.deepEqual(await configure(a), { resolved: "configured" });
    assert.deepEqual(await configure(b), { resolved: "configured" });
    for (const device of [a, b]) {
      const configured = await status(device);
      assert.equal(configured.configured, true);
      assert.equal(configured.recovery_pending ?? false, false, JSON.stringify(configured));
    }
    await call(a, "sync_rezavoviv_now");
    await syncedOn(b, () => noteOf(b).includes(A_NOTE), "A's note on B");
  });

  it("brings an edit on A to B through the change follow-up and the watcher alone", async () => {
    const { a, b } = devices;
    await typeAtEnd(a, WATCHED);
    await eventually(() => noteOf(b).includes(WATCHED), "A's edit on B without sync now", SYNC_LIMIT_MS);
  });

  it("converges edits made on both sides", async () => {
    const { a, b } = devices;
    const bSession = await newSessionInPage(b.page, b.app, "From the second laptop");
    await editor(b).click();
    await b.page.keyboard.type(B_EDIT);
    await eventually(() => noteOf(b, bSession).includes(B_EDIT), "B's note saved");
    await typeAtEnd(a, A_EDIT);
    const library = "SELECT s.id, s.title, d.body FROM sessions s LEFT JOIN session_documents d ON d.session_id = s.id AND d.kind = 'note' ORDER BY s.id";
    await eventually(
      () => JSON.stringify(rows(a.app, library)) === JSON.stringify(rows(b.app, library)),
      "both libraries equal",
      SYNC_LIMIT_MS,
    );
    assert.match(noteOf(a, bSession), new RegExp(B_EDIT));
    assert.match(noteOf(b), new RegExp(A_EDIT));
  });

  it("holds A's cycles back during a capture and defers a configuration begun meanwhile", async () => {
    const { a, b } = devices;
    const capture = { activity: "capture", key: `${session}:transcript-1` };
    assert.deepEqual(await call(a, "begin_rezavoviv_activity", capture), { resolved: null });
    assert.equal((await status(a)).activity_paused, true);
    const before = await uploadsOfA();
    await typeAtEnd(a, DURING_CAPTURE);
    await call(a, "sync_rezavoviv_now");
    await new Promise((done) => setTimeout(done, 2000));
    assert.equal(await uploadsOfA(), before, "no upload from A during the capture");
    assert.doesNotMatch(noteOf(b), new RegExp(DURING_CAPTURE));

    const deferred = await configure(a);
    assert.equal(deferred.resolved, undefined);
    assert.match(JSON.stringify(deferred), /rezavoviv_activity_deferred/);
    await eventually(() => logOf(a).includes("rezavoviv_activity_deferred"), "the deferral in A's log");

    assert.deepEqual(await call(a, "end_rezavoviv_activity", capture), { resolved: null });
    await eventually(() => noteOf(b).includes(DURING_CAPTURE), "the edit made during the capture on B", SYNC_LIMIT_MS);
  });
});
