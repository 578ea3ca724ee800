// Two devices of one account kept in step through the sync relay: two real executables with homes of
// their own, the relay executable behind the fault proxy, the account's recovery key imported on both.
// A note typed on A before either is configured reaches B once both ran configure_e2ee_replica with
// the relay's set-up record; a session and a note made on B come back to A; a capture on A holds A's
// replica passes back until it ends; A killed while the proxy holds a publication, started again and
// configured again, converges with B without losing or doubling a record. The relay never sees the
// notes' text or the recovery key.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { startFaultProxy } from "./fault-proxy.mjs";
import { eventually, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, rows, startBrevanto } from "./harness.mjs";
import { relayExecutable, serveRelay, setUpRelayAnswered } from "./relay.mjs";

const run = promisify(execFile);

const SYNC_LIMIT_MS = 15_000;
const A_NOTE = "Sealed before it leaves: the quarterly plan";
const B_NOTE = "Written on the second laptop";
const DURING_CAPTURE = " Added while recording";

describe("encrypted replica sync between two devices", () => {
  let relayHome;
  let relay;
  let proxy;
  let direct;
  let account;
  let token;
  let setup;
  let browser;
  const devices = {};
  let keyText;
  let aSession;
  let stall;

  const call = (device, command, args, plugin = "db") => invokeInPage(device.page, `plugin:${plugin}|${command}`, args);
  const editor = (device) => device.page.getByRole("textbox", { name: "Notes" });
  const noteOf = (device, sessionId) =>
    rows(device.app, `SELECT body FROM session_documents WHERE session_id = '${sessionId}' AND kind = 'note'`)[0]?.body ?? "";
  const posts = async () => (await proxy.requests()).filter((request) => request.method === "POST").length;
  const head = async () =>
    (await (await fetch(`${direct}/witness/${account}/wait?afterSequence=0`, { headers: { authorization: `Bearer ${token}` } })).json()).headSequence;

  async function start(name, home) {
    const app = await startBrevanto({}, home ? { home } : {});
    const page = await openConnectedPage(browser, app);
    // The user's relay, set up as Settings > Sync does and confirmed on the terminal, with "Sync this
    // library" switched off there so that only this suite's own calls configure it (the window's own
    // set-up would configure too, racing them); a home used before keeps both.
    if (!home) {
      assert.deepEqual(await invokeInPage(page, "plugin:settings|save", { settings: { general: { cloud_sync_enabled: false } } }), { resolved: null });
      assert.deepEqual((await setUpRelayAnswered(app, page, proxy.url, token)).resolved, { address: proxy.url, tokenStored: true });
    }
    devices[name] = { app, page };
    return devices[name];
  }
  // What the set-up page does with the relay's record: configure_e2ee_replica with its members.
  const configure = (device) =>
    call(device, "configure_e2ee_replica", {
      workspaceId: setup.workspaceId,
      e2eeWitness: setup.e2eeWitness,
      workspaceProjection: setup.workspaceProjection,
      workspaceKeyGrants: setup.workspaceKeyGrants,
    });
  async function openSession(device, title) {
    await device.page.goto(new URL("/app", device.app.origin).href);
    await device.page.getByRole("main").getByRole("link", { name: new RegExp(title) }).click();
  }

  before(async () => {
    relayHome = await mkdtemp(path.join(tmpdir(), "brevanto-replica-relay-"));
    const data = path.join(relayHome, "relay-data");
    relay = serveRelay(data);
    direct = await relay.baseUrl;
    const added = await run(relayExecutable, ["account", "add", "--data", data, "--label", "two laptops"]);
    account = added.stdout.match(/^id ([0-9a-f-]{36})$/m)[1];
    token = added.stdout.match(/^token (\S+)$/m)[1];
    proxy = await startFaultProxy(direct);
    // The set-up record read through the proxy; its endpoint names the relay's own address, which the
    // devices reach through the proxy (as through a tunnel).
    const record = await (await fetch(`${proxy.url}/sync/config`, { headers: { authorization: `Bearer ${token}` } })).json();
    assert.equal(record.e2eeWitness.endpoint, `${direct}/witness/${account}`);
    setup = { ...record, e2eeWitness: { ...record.e2eeWitness, endpoint: `${proxy.url}/witness/${account}` } };

    browser = await openBrowser();
    await Promise.all([start("a"), start("b")]);
    keyText = (await call(devices.a, "create_e2ee_identity", { accountUserId: account })).resolved;
    assert.match(keyText, /^corvane-e2ee-v1:/);
    for (const device of [devices.a, devices.b])
      assert.deepEqual(await call(device, "import_e2ee_identity", { accountUserId: account, recoveryKey: keyText }), { resolved: null });
  });

  after(async () => {
    await browser?.close();
    for (const device of Object.values(devices)) await device.app.stop();
    await proxy?.stop();
    relay?.child.kill("SIGTERM");
    await relay?.exited;
    await rm(relayHome, { recursive: true, force: true });
  });

  it("configures both devices and shows A's note on B", async () => {
    const { a, b } = devices;
    aSession = await newSessionInPage(a.page, a.app, "Quarterly plan");
    await editor(a).click();
    await a.page.keyboard.type(A_NOTE);
    await eventually(() => noteOf(a, aSession).includes(A_NOTE), "A's note saved");

    // A first: it holds the account's data and so initialises the relay's log; B joins it.
    assert.deepEqual(await configure(a), { resolved: "configured" });
    assert.ok((await head()) > 0, "A published its records");
    assert.deepEqual(await configure(b), { resolved: "configured" });

    await eventually(() => noteOf(b, aSession).includes(A_NOTE), "A's note on B", SYNC_LIMIT_MS);
    await openSession(b, "Quarterly plan");
    assert.match(await editor(b).innerText(), new RegExp(A_NOTE));
  });

  it("brings a session and a note made on B after configuration to A", async () => {
    const { a, b } = devices;
    const bSession = await newSessionInPage(b.page, b.app, "Made on B");
    await editor(b).click();
    await b.page.keyboard.type(B_NOTE);
    await eventually(() => noteOf(b, bSession).includes(B_NOTE), "B's note saved");
    // Made after the claim, both rows carry the account's workspace, or sync would never publish them.
    assert.deepEqual(rows(b.app, `SELECT workspace_id FROM sessions WHERE id = '${bSession}'`), [{ workspace_id: account }]);
    assert.deepEqual(rows(b.app, `SELECT workspace_id FROM session_documents WHERE session_id = '${bSession}'`), [
      { workspace_id: account },
    ]);
    // The user comes back to B's window now and then: a focus asks for a pass at once unless one did in
    // the last 10 s (the window's first focus at start-up did), else the next comes within 30 s. A's
    // witness watcher sees the log grow.
    let focused = 0;
    await eventually(
      async () => {
        if (noteOf(a, bSession).includes(B_NOTE)) return true;
        if (Date.now() - focused > 1000) {
          focused = Date.now();
          assert.deepEqual(await call(b, "window_show", { window: { type: "main" } }, "windows"), { resolved: null });
        }
        return false;
      },
      "B's note on A",
      SYNC_LIMIT_MS,
    );
    await openSession(a, "Made on B");
    assert.match(await editor(a).innerText(), new RegExp(B_NOTE));
  });

  it("brings a session made on A to B through sync now, asked on A at once and on B each second", async () => {
    const { a, b } = devices;
    // Asked for while the new session's first writes are still coming in; nothing else wakes A's loop.
    const session = await newSessionInPage(a.page, a.app, "Asked for at once");
    assert.deepEqual(await call(a, "sync_rezavoviv_now"), { resolved: {} });
    let asked = 0;
    await eventually(
      async () => {
        if (rows(b.app, `SELECT id FROM sessions WHERE id = '${session}'`).length === 1) return true;
        if (Date.now() - asked > 1000) {
          asked = Date.now();
          assert.deepEqual(await call(b, "sync_rezavoviv_now"), { resolved: {} });
        }
        return false;
      },
      "A's new session on B",
      SYNC_LIMIT_MS,
    );
    // B goes on with the passes that follow: its back end still answers, and the library lists it.
    for (let i = 0; i < 3; i += 1) {
      assert.deepEqual(await call(b, "sync_rezavoviv_now"), { resolved: {} });
      await new Promise((done) => setTimeout(done, 500));
    }
    assert.equal(b.app.child.exitCode, null);
    assert.equal((await call(b, "get_rezavoviv_status")).resolved?.configured, true);
  });

  it("holds A's replica passes back during a capture and resumes them once it ends", async () => {
    const { a, b } = devices;
    const capture = { activity: "capture", key: `${aSession}:transcript-1` };
    assert.deepEqual(await call(a, "begin_rezavoviv_activity", capture), { resolved: null });
    const before = await head();
    await openSession(a, "Quarterly plan");
    await editor(a).click();
    await a.page.keyboard.press("End");
    await a.page.keyboard.type(DURING_CAPTURE);
    await eventually(() => noteOf(a, aSession).includes(DURING_CAPTURE), "the edit saved on A");
    // A focus asks for a pass, and still none goes out while the capture runs.
    assert.deepEqual(await call(a, "window_show", { window: { type: "main" } }, "windows"), { resolved: null });
    await new Promise((done) => setTimeout(done, 1500));
    assert.equal(await head(), before, "no publication during the capture");
    assert.doesNotMatch(noteOf(b, aSession), new RegExp(DURING_CAPTURE));

    // The capture's end resumes A's passes at once; the proxy holds the one publication they send.
    stall = await proxy.send("add POST /witness/ times=1 stall");
    assert.match(stall, /^ok \d+$/);
    const postsBefore = await posts();
    assert.deepEqual(await call(a, "end_rezavoviv_activity", capture), { resolved: null });
    await eventually(async () => (await posts()) > postsBefore, "A's publication after the capture", SYNC_LIMIT_MS);
    assert.equal(await head(), before, "the publication is held at the proxy");
  });

  it("converges after A is killed while the relay holds its publication", async () => {
    const { b } = devices;
    let a = devices.a;
    const held = await head();
    a.app.child.kill("SIGKILL");
    await a.app.exited;
    await a.page.close();
    await a.app.stop({ keepHome: true });
    // The held publication went with A's connection: the relay never got it.
    assert.equal(await proxy.send(`remove ${stall.slice(3)}`), "ok");
    assert.equal(await head(), held);
    assert.doesNotMatch(noteOf(b, aSession), new RegExp(DURING_CAPTURE));

    // Started and configured again, A publishes the edit anew.
    a = await start("a", a.app.home);
    assert.deepEqual(await configure(a), { resolved: "configured" });
    await eventually(() => noteOf(b, aSession).includes(DURING_CAPTURE), "the held edit on B", SYNC_LIMIT_MS);

    // Nothing lost or doubled: the same sessions and notes on both, and every record version A holds
    // witnessed once on B.
    const library = "SELECT s.id, s.title, d.body FROM sessions s LEFT JOIN session_documents d ON d.session_id = s.id AND d.kind = 'note' ORDER BY s.id";
    await eventually(() => JSON.stringify(rows(a.app, library)) === JSON.stringify(rows(b.app, library)), "both libraries equal", SYNC_LIMIT_MS);
    const versions = "SELECT count(*) AS n FROM e2ee_local_state";
    await eventually(
      () => rows(b.app, "SELECT count(*) AS n FROM e2ee_witness_records")[0].n === rows(a.app, versions)[0].n,
      "every version of A witnessed once on B",
      SYNC_LIMIT_MS,
    );
    assert.equal(rows(b.app, "SELECT count(*) AS n FROM sessions WHERE title = 'Quarterly plan'")[0].n, 1);
    assert.equal(rows(b.app, `SELECT count(*) AS n FROM session_documents WHERE session_id = '${aSession}' AND kind = 'note'`)[0].n, 1);
  });

  it("sends the relay neither the notes' text nor the recovery key", async () => {
    const bodies = (await proxy.requests()).map((request) => request.body ?? "").join("\n");
    assert.ok(bodies.length > 0);
    const keyPart = keyText.slice("corvane-e2ee-v1:".length);
    const keyHex = Buffer.from(keyPart, "base64url").toString("hex");
    for (const secret of [A_NOTE, B_NOTE, DURING_CAPTURE.trim(), keyText, keyPart, keyHex])
      assert.ok(!bodies.includes(secret), `a request body holds ${secret}`);
  });
});
