// Two devices of one account in the token mode: two real executables with homes of their own, the relay
// executable serving the sync extension's change routes (--changes) behind the fault proxy, the
// account's recovery key imported on both, each configured with configure_rezavoviv_token from the
// relay's set-up record. A note typed on A reaches B through sync now and, untouched, through A's
// change follow-up and B's witness watcher; edits on both sides converge; a recording on A (a private
// PulseAudio server, a fake live provider) holds its uploads back and defers a configuration begun
// meanwhile. Then the path is tampered with: an older
// sealed payload put in place of a newer one (B restores its version and sends it again), an upload
// whose reply is dropped after the relay stored it (not sent twice), an altered payload on the change
// route and in the witness log (refused, B's plain rows untouched), a witness whose head went back
// (A's status names the rollback). A refusal halts the device's loop; sync now brings it up to date once
// the path is clean. Last, a database bound to this account refuses another one, and the proxy's
// record shows the relay never saw a note's text or the recovery key.

import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { startFakeProvider } from "./fake-provider.mjs";
import { startFaultProxy } from "./fault-proxy.mjs";
import { eventually, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, rows, saveSettingsAsUser, startBrevanto } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { addRelayAccount, serveRelay, setUpRelayAnswered } from "./relay.mjs";

const SYNC_LIMIT_MS = 15_000;
const A_NOTE = "Token mode carries it sealed: the hiring plan";
const WATCHED = " Seen by the watcher";
const B_EDIT = "Written back on the second laptop";
const A_EDIT = " Answered on the first";
const DURING_CAPTURE = " Typed while recording";
const BEFORE_REPLAY = " Kept after the replay";
const REPLAYED = " Sent while the old copy was replayed";
const ALTERED = " Sent while the path altered it";
const ROLLED_BACK = " Published to a witness gone back";
const DROPPED = " Stored although the reply was lost";
const ALL_NOTES = [A_NOTE, WATCHED, B_EDIT, A_EDIT, DURING_CAPTURE, BEFORE_REPLAY, REPLAYED, ALTERED, ROLLED_BACK, DROPPED].map((text) => text.trim());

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
  let pulse;
  let provider;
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
  const sealedOf = (device) => new Map(rows(device.app, "SELECT id, payload FROM e2ee_records").map((row) => [row.id, row.payload]));
  const library = "SELECT s.id, s.title, d.body FROM sessions s LEFT JOIN session_documents d ON d.session_id = s.id AND d.kind = 'note' ORDER BY s.id";
  const libraryOf = (device) => JSON.stringify(rows(device.app, library));
  const converged = () => eventually(() => libraryOf(devices.a) === libraryOf(devices.b), "both libraries equal", SYNC_LIMIT_MS);

  async function start(name, env = {}) {
    const app = await startBrevanto(env);
    const page = await openConnectedPage(browser, app);
    // The user's relay, set up as Settings > Sync does and confirmed on the terminal, with "Sync this
    // library" switched off there so that only this suite's own calls configure it: the window's own
    // set-up would configure again at each page load, racing the suite's configurations and, when
    // the capture begins during one, leaving sync off until that set-up's retry.
    assert.deepEqual(await invokeInPage(page, "plugin:settings|save", { settings: { general: { cloud_sync_enabled: false } } }), { resolved: null });
    assert.deepEqual((await setUpRelayAnswered(app, page, proxy.url, token)).resolved, { address: proxy.url, tokenStored: true });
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
  const openSession = (device) => device.page.goto(new URL(`/app/session/${encodeURIComponent(session)}`, device.app.origin).href);
  async function typeAtEnd(device, text, { stay = false } = {}) {
    if (!stay) await openSession(device);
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

    // A records: a private PulseAudio server with a microphone and a fake live provider.
    pulse = await startPulse();
    await pulse.addMicrophone();
    provider = await startFakeProvider();
    browser = await openBrowser();
    await Promise.all([start("a", pulse.env), start("b")]);
    const settings = {
      ai: { current_stt_provider: "deepgram", stt_base_urls: { deepgram: provider.baseUrl } },
      // A save replaces the whole section: sync stays switched off in A's window.
      general: { microphone_device: "Microphone", floating_bar_enabled: false, cloud_sync_enabled: false },
    };
    // The fake provider's address confirmed on A's terminal, as Settings sets it: a capture starts only there.
    await saveSettingsAsUser(devices.a.page, devices.a.app, settings);
    assert.ok("resolved" in (await call(devices.a, "set_secret", { scope: "stt", key: "deepgram", value: "test-key" }, "store2")));
    keyText = (await call(devices.a, "create_e2ee_identity", { accountUserId: account })).resolved;
    assert.match(keyText, /^corvane-e2ee-v1:/);
    for (const device of [devices.a, devices.b])
      assert.deepEqual(await call(device, "import_e2ee_identity", { accountUserId: account, recoveryKey: keyText }), { resolved: null });
  });

  // A test that fails midway leaves no rule behind for the next.
  afterEach(async () => assert.equal(await proxy.send("clear"), "ok"));

  after(async () => {
    await browser?.close();
    // A clean quit is not what this suite checks: stop() ends a slow one.
    await Promise.all(Object.values(devices).map((device) => device.app.stop()));
    await proxy?.stop();
    await provider?.close();
    await pulse?.stop();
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
    await converged();
    assert.match(noteOf(a, bSession), new RegExp(B_EDIT));
    assert.match(noteOf(b), new RegExp(A_EDIT));
  });

  it("holds A's uploads back while A records and defers a configuration begun meanwhile", async () => {
    const { a, b } = devices;
    await openSession(a);
    await a.page.getByRole("button", { name: "Record", exact: true }).click();
    await a.page.getByRole("button", { name: "Stop" }).waitFor();
    // The capture announces itself to sync before it runs.
    await eventually(async () => (await status(a)).activity_paused === true, "A's sync paused for the capture", SYNC_LIMIT_MS);
    const before = await uploadsOfA();
    await typeAtEnd(a, DURING_CAPTURE, { stay: true });
    await call(a, "sync_rezavoviv_now");
    await new Promise((done) => setTimeout(done, 2000));
    assert.equal(await uploadsOfA(), before, "no upload from A during the capture");
    assert.doesNotMatch(noteOf(b), new RegExp(DURING_CAPTURE));

    const deferred = await configure(a);
    assert.equal(deferred.resolved, undefined);
    assert.match(deferred.refused, /rezavoviv_activity_deferred/);
    await eventually(() => logOf(a).includes("rezavoviv_activity_deferred"), "the deferral in A's log");

    await a.page.getByRole("button", { name: "Stop" }).click();
    await a.page.getByRole("button", { name: "Record", exact: true }).waitFor({ timeout: SYNC_LIMIT_MS });
    await eventually(() => noteOf(b).includes(DURING_CAPTURE), "the edit made during the capture on B", SYNC_LIMIT_MS);
    assert.equal((await status(a)).activity_paused, false);
  });

  it("restores the newer version and sends it again when the path replays an older sealed payload", async () => {
    const { a, b } = devices;
    const older = sealedOf(b);
    await typeAtEnd(a, BEFORE_REPLAY);
    await eventually(() => noteOf(b).includes(BEFORE_REPLAY), "the edit before the replay on B", SYNC_LIMIT_MS);
    const newer = sealedOf(b);
    const changed = [...newer.keys()].filter((id) => older.has(id) && older.get(id) !== newer.get(id));
    assert.ok(changed.length > 0, "the edit changed a sealed record");
    // Each record the edit changed comes to B next with the payload it had before that edit.
    const replayed = Object.fromEntries(changed.map((id) => [JSON.stringify([id]), older.get(id)]));
    const rule = await proxy.send(`add GET ~/db/[^/]+/changes set-row-payloads e2ee_records ${JSON.stringify(replayed)}`);
    assert.match(rule, /^ok \d+$/);
    const uploadsBefore = (await changeUploads()).length;
    await typeAtEnd(a, REPLAYED);
    const siteOfA = (await changeUploads())[0].siteId;
    const sentAgain = async () =>
      (await changeUploads())
        .slice(uploadsBefore)
        .filter((upload) => upload.siteId !== siteOfA)
        .flatMap((upload) => upload.changes)
        .filter((change) => change.pk in replayed);
    await eventually(async () => (await sentAgain()).length > 0, "B sending the replayed records again", SYNC_LIMIT_MS);
    // What B sends again is the version it held, restored, never the replayed one.
    for (const change of await sentAgain()) {
      const id = JSON.parse(change.pk)[0];
      assert.notEqual(change.row?.payload, older.get(id), "the replayed payload sent on");
    }
    assert.match(noteOf(b), new RegExp(BEFORE_REPLAY), "the older payload was not applied");
    assert.equal(await proxy.send(`remove ${rule.slice(3)}`), "ok");
    await converged();
    assert.match(noteOf(b), new RegExp(REPLAYED));
  });

  it("reconciles an upload whose reply was dropped after the relay stored it, without a duplicate", async () => {
    const { a, b } = devices;
    const rule = await proxy.send(`add POST /db/${account}/changes times=1 drop`);
    assert.match(rule, /^ok \d+$/);
    const uploadsBefore = (await changeUploads()).length;
    await typeAtEnd(a, DROPPED);
    await eventually(() => noteOf(b).includes(DROPPED), "the edit on B", SYNC_LIMIT_MS);
    await converged();
    // The versions the relay stored were not sent twice: A learnt from the relay that they were confirmed.
    const siteOfA = (await changeUploads())[0].siteId;
    const since = (await changeUploads()).slice(uploadsBefore).filter((upload) => upload.siteId === siteOfA);
    assert.ok(since.length > 0);
    for (let i = 1; i < since.length; i += 1) assert.ok(since[i].baseVersion >= since[i - 1].untilVersion, "a version uploaded twice");
    assert.equal((await status(a)).last_error, null);
    const count = "SELECT (SELECT count(*) FROM e2ee_records) AS sealed, (SELECT count(*) FROM session_documents) AS documents";
    await eventually(() => JSON.stringify(rows(a.app, count)) === JSON.stringify(rows(b.app, count)), "as many records on both", SYNC_LIMIT_MS);
    assert.equal(rows(b.app, `SELECT count(*) AS n FROM session_documents WHERE session_id = '${session}' AND kind = 'note'`)[0].n, 1);
    assert.equal((noteOf(b).match(new RegExp(DROPPED, "g")) ?? []).length, 1);
  });

  it("refuses an altered sealed payload and leaves the plain rows as they were", async () => {
    const { a, b } = devices;
    // Altered both on the change route and in the witness log, so that no true copy reaches B.
    const rules = [
      await proxy.send("add GET ~/db/[^/]+/changes alter-sealed-payloads e2ee_records"),
      await proxy.send("add GET ~/witness/[^/]+ alter-payload 0"),
    ];
    for (const rule of rules) assert.match(rule, /^ok \d+$/);
    const plain = libraryOf(b);
    const sealedBefore = sealedOf(b);
    const uploadsBefore = await uploadsOfA();
    await typeAtEnd(a, ALTERED);
    await eventually(async () => (await uploadsOfA()) > uploadsBefore, "A's upload of the edit", SYNC_LIMIT_MS);
    for (let i = 0; i < 3; i += 1) {
      await call(b, "sync_rezavoviv_now");
      await new Promise((done) => setTimeout(done, 500));
    }
    assert.deepEqual([...sealedOf(b)].filter(([id, payload]) => payload !== sealedBefore.get(id)), [], "an altered payload stored on B");
    assert.equal(libraryOf(b), plain, "B's plain rows unchanged");
    assert.match((await status(b)).last_error ?? "", /the encrypted payload failed authentication/);
    // A refusal halts B's loop (it is no transient fault); sync now brings the true edit once the path is clean.
    assert.equal((await status(b)).running, false);
    for (const rule of rules) assert.equal(await proxy.send(`remove ${rule.slice(3)}`), "ok");
    await syncedOn(b, () => noteOf(b).includes(ALTERED), "the true edit on B once the path is clean");
    assert.equal((await status(b)).last_error, null);
  });

  it("reports a rolled-back witness as the status's last error", async () => {
    const { a, b } = devices;
    const rule = await proxy.send("add POST ~/witness/[^/]+ set-head 0");
    assert.match(rule, /^ok \d+$/);
    await typeAtEnd(a, ROLLED_BACK);
    await syncedOn(a, async () => /E2EE freshness witness rollback was detected/.test((await status(a)).last_error ?? ""), "the rollback in A's status");
    assert.equal(await proxy.send(`remove ${rule.slice(3)}`), "ok");
    assert.equal((await status(a)).running, false);
    await syncedOn(a, async () => (await status(a)).last_error == null, "A's error cleared once the witness is back");
    await syncedOn(b, () => noteOf(b).includes(ROLLED_BACK), "the edit on B");
    assert.equal(libraryOf(a), libraryOf(b));
  });

  it("refuses a database bound to this account for another account", async () => {
    const { b } = devices;
    const other = await addRelayAccount(relayData, ["--label", "someone else"]);
    const otherSetup = await setupRecord(other.token);
    // The user gives B the other account's token (confirmed on the terminal), so that sync is set up as that account.
    assert.deepEqual((await setUpRelayAnswered(b.app, b.page, proxy.url, other.token)).resolved, { address: proxy.url, tokenStored: true });
    const otherKey = (await call(b, "create_e2ee_identity", { accountUserId: other.account })).resolved;
    assert.deepEqual(await call(b, "import_e2ee_identity", { accountUserId: other.account, recoveryKey: otherKey }), { resolved: null });
    assert.deepEqual(await configure(b, otherSetup), { resolved: "account_mismatch" });
  });

  it("sends the relay neither the notes' text nor the recovery key", async () => {
    const bodies = (await proxy.requests()).map((request) => request.body ?? "").join("\n");
    assert.ok(bodies.includes("e2ee_records"), "the record holds the uploads");
    const keyPart = keyText.slice("corvane-e2ee-v1:".length);
    const keyBytes = Buffer.from(keyPart, "base64url");
    for (const secret of [...ALL_NOTES, keyText, keyPart, keyBytes.toString("hex"), keyBytes.toString("base64")])
      assert.ok(!bodies.includes(secret), `a request body holds ${secret}`);
    assert.ok(!bodies.includes(keyBytes.toString("latin1")));
  });
});
