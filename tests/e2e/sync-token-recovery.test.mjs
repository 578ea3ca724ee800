// The full-resync recovery of the token mode between two real executables (own homes), the relay with
// its change routes behind the fault proxy. A's first configuration (with the projection a signed-in
// account's record carries: the write filter is not current yet) starts the recovery; A is killed with
// SIGKILL once in each of its seven phases, started again in the same home and configured again with
// the relay's own record (no projection), and each time the recovery goes on from the stored phase.
// At the end its state and markers are gone and B, configured with the relay's record, holds A's note.
//
// Where a phase waits on the relay, the proxy holds that request, so the kill lands in the phase for
// certain. The two phases that do only local work (the barrier's insertion, the transport's restart)
// are reached by stepping: the app is stopped (SIGSTOP), let run for an instant (SIGCONT, SIGSTOP)
// until its stored phase is the one sought, and killed while stopped, so that what it has committed
// is exactly what was read.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { spawn } from "node:child_process";
import path from "node:path";
import readline from "node:readline";
import { after, before, describe, it } from "node:test";
import { startFaultProxy } from "./fault-proxy.mjs";
import { appDb, eventually, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, rows, startBrevanto } from "./harness.mjs";
import { addRelayAccount, serveRelay, setUpRelayAnswered } from "./relay.mjs";

const LIMIT_MS = 20_000;
const A_NOTE = "Recovered across seven kills: the budget review";
// How long the stepped app runs at a time: well below the few milliseconds between the first logout's
// end and the barrier's insertion.
const SLICE_MS = 0.1;
const pause = new Int32Array(new SharedArrayBuffer(4));
const PHASES = [
  "need_first_logout",
  "need_barrier_insert",
  "need_barrier_confirm",
  "need_clean_receive",
  "need_witness_repair",
  "need_barrier_cleanup",
  "need_transport_resume",
];

describe("token-mode full resync killed in every phase", () => {
  let home;
  let relay;
  let proxy;
  let account;
  let token;
  let browser;
  const devices = {};

  const call = (device, command, args = {}) => invokeInPage(device.page, `plugin:db|${command}`, args);
  const stored = (device) =>
    rows(device.app, "SELECT json_extract(value_json, '$.phase') AS phase FROM sync_state WHERE id = 'rezavoviv_full_resync_recovery_v1'")[0]?.phase ?? null;
  const markers = (device) =>
    rows(device.app, "SELECT id FROM sync_state WHERE id LIKE 'rezavoviv_full_resync_%' ORDER BY id").map((row) => row.id);
  const noteOf = (device) =>
    rows(device.app, "SELECT d.body FROM sessions s JOIN session_documents d ON d.session_id = s.id AND d.kind = 'note' WHERE s.title = 'Budget review'")[0]?.body ?? "";
  const status = async (device) => (await call(device, "get_rezavoviv_status")).resolved;
  const requested = async (method, pattern) =>
    (await proxy.requests()).filter((request) => request.method === method && pattern.test(request.target.split("?")[0])).length;

  // The relay's set-up record in mode "token", both paths on the proxy's address.
  const relayRecord = () => ({
    databaseId: `${proxy.url}/db/${account}`,
    token,
    workspaceId: account,
    e2eeWitness: { endpoint: `${proxy.url}/witness/${account}`, accessToken: token },
    workspaceProjection: null,
    workspaceKeyGrants: [],
  });
  const withProjection = () => {
    const at = "2026-12-31T00:00:00Z";
    return {
      ...relayRecord(),
      workspaceProjection: {
        accountUserId: account,
        personalWorkspaceId: account,
        workspaces: [{ id: account, ownerUserId: account, kind: "personal", name: "", membershipId: "m-1", role: "owner", membershipCreatedAt: at, membershipUpdatedAt: at, createdAt: at, updatedAt: at }],
      },
    };
  };

  async function start(name, reused) {
    const app = await startBrevanto({}, reused ? { home: reused } : {});
    const page = await openConnectedPage(browser, app);
    // The user's relay, set up as Settings > Sync does and confirmed on the terminal (a home used before
    // keeps it), with sync switched off there so that only this suite's own calls configure it.
    if (!reused) {
      assert.deepEqual(await invokeInPage(page, "plugin:settings|save", { settings: { general: { cloud_sync_enabled: false } } }), { resolved: null });
      assert.deepEqual((await setUpRelayAnswered(app, page, proxy.url, token)).resolved, { address: proxy.url, tokenStored: true });
    }
    devices[name] = { app, page };
    return devices[name];
  }
  async function kill(device) {
    device.app.child.kill("SIGKILL");
    await device.app.exited;
    await device.page.close().catch(() => {});
    await device.app.stop({ keepHome: true });
  }
  const hold = async (line) => {
    const answer = await proxy.send(`add ${line} stall`);
    assert.match(answer, /^ok \d+$/);
    return answer.slice(3);
  };
  const lift = async (rule) => assert.equal(await proxy.send(`remove ${rule}`), "ok");

  // A sqlite3 shell kept open on the app's database, which never waits for a lock: the stored phase,
  // "none" without a recovery state, or null when the database cannot be read at that instant.
  function phaseReader(device) {
    const shell = spawn("sqlite3", ["-cmd", ".timeout 0", appDb(device.app)], { stdio: ["pipe", "pipe", "ignore"] });
    const lines = readline.createInterface({ input: shell.stdout });
    let answer = [];
    let done = null;
    lines.on("line", (line) => {
      if (line !== "END") return void answer.push(line);
      const lines = answer;
      answer = [];
      done?.(lines[0] ?? null);
    });
    return {
      read: () =>
        new Promise((resolve) => {
          done = resolve;
          shell.stdin.write(`SELECT coalesce((SELECT json_extract(value_json, '$.phase') FROM sync_state WHERE id = 'rezavoviv_full_resync_recovery_v1'), 'none');\nSELECT 'END';\n`);
        }),
      close: () => shell.kill(),
    };
  }
  // Stopped, then let run for an instant at a time until the stored phase is `phase`; killed stopped.
  async function stepInto(device, phase, limit = 20_000) {
    const pid = device.app.child.pid;
    const reader = phaseReader(device);
    try {
      for (let i = 0; i < limit; i++) {
        // Null: stopped in the middle of a write of its WAL index, which a reader cannot tell yet.
        const now = await reader.read();
        if (now === phase) {
          device.app.child.kill("SIGKILL");
          await device.app.exited;
          await device.page.close().catch(() => {});
          await device.app.stop({ keepHome: true });
          return;
        }
        // "none": the recovery has ended, past every phase.
        if (now !== null) assert.ok(now !== "none" && PHASES.indexOf(now) < PHASES.indexOf(phase), `stepped past ${phase} to ${now}`);
        process.kill(pid, "SIGCONT");
        Atomics.wait(pause, 0, 0, SLICE_MS);
        process.kill(pid, "SIGSTOP");
      }
    } catch (error) {
      if (device.app.child.exitCode === null && device.app.child.signalCode === null) process.kill(pid, "SIGCONT");
      throw error;
    } finally {
      reader.close();
    }
    process.kill(pid, "SIGCONT");
    assert.fail(`${phase} not reached by stepping`);
  }
  // Once the stored phase is `phase`, A is stopped while the proxy starts holding `line`.
  async function holdOnEntry(device, phase, line) {
    const reader = phaseReader(device);
    try {
      const limit = Date.now() + LIMIT_MS;
      while ((await reader.read()) !== phase) assert.ok(Date.now() < limit, `${phase} not reached`);
      process.kill(device.app.child.pid, "SIGSTOP");
      try {
        return await hold(line);
      } finally {
        process.kill(device.app.child.pid, "SIGCONT");
      }
    } finally {
      reader.close();
    }
  }
  // Started again in its home and configured with the relay's record: the recovery goes on from `phase`.
  async function resume(phase, configured = true) {
    const a = await start("a", devices.a.app.home);
    assert.equal(stored(a), phase);
    const before = await status(a);
    assert.equal(before.recovery_pending, true);
    assert.equal(before.recovery_phase, phase);
    assert.equal(before.recovery_error, null);
    assert.equal(before.recovery_delayed, false);
    const answer = call(a, "configure_rezavoviv_token", relayRecord());
    if (configured) assert.deepEqual(await answer, { resolved: "configured" });
    else answer.catch(() => {});
    return a;
  }

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), "brevanto-token-recovery-"));
    const data = path.join(home, "relay-data");
    ({ account, token } = await addRelayAccount(data, ["--label", "two laptops"]));
    relay = serveRelay(data, ["--changes"]);
    proxy = await startFaultProxy(await relay.baseUrl);
    browser = await openBrowser();
    await Promise.all([start("a"), start("b")]);
    const keyText = (await call(devices.a, "create_e2ee_identity", { accountUserId: account })).resolved;
    for (const device of [devices.a, devices.b])
      assert.deepEqual(await call(device, "import_e2ee_identity", { accountUserId: account, recoveryKey: keyText }), { resolved: null });
  });

  after(async () => {
    await browser?.close();
    for (const device of Object.values(devices)) await device.app.stop();
    await proxy?.stop();
    relay?.child.kill("SIGTERM");
    await relay?.exited;
    await rm(home, { recursive: true, force: true });
  });

  it("resumes from each phase it was killed in and converges", async () => {
    let a = devices.a;
    await newSessionInPage(a.page, a.app, "Budget review");
    await a.page.getByRole("textbox", { name: "Notes" }).click();
    await a.page.keyboard.type(A_NOTE);
    await eventually(() => noteOf(a).includes(A_NOTE), "A's note saved");

    // need_first_logout: the first configuration holds at the relay's logout.
    const logout = /^\/db\/[^/]+\/logout$/;
    const changes = /^\/db\/[^/]+\/changes$/;
    let rule = await hold(`POST ~/db/[^/]+/logout`);
    call(a, "configure_rezavoviv_token", withProjection()).catch(() => {});
    await eventually(async () => (await requested("POST", logout)) === 1, "the first logout at the relay", LIMIT_MS);
    assert.equal(stored(a), "need_first_logout");
    await kill(a);
    await lift(rule);

    // need_barrier_insert: the logout held again, A stopped, the logout let through, then stepped.
    rule = await hold(`POST ~/db/[^/]+/logout`);
    a = await resume("need_first_logout", false);
    await eventually(async () => (await requested("POST", logout)) === 2, "the resumed first logout", LIMIT_MS);
    process.kill(a.app.child.pid, "SIGSTOP");
    await lift(rule);
    await stepInto(a, "need_barrier_insert");

    // need_barrier_confirm: the barrier's send held.
    rule = await hold(`POST ~/db/[^/]+/changes`);
    const unsent = await requested("POST", changes);
    a = await resume("need_barrier_insert");
    await eventually(() => stored(a) === "need_barrier_confirm", "the barrier inserted", LIMIT_MS);
    await eventually(async () => (await requested("POST", changes)) > unsent, "the barrier's send", LIMIT_MS);
    await kill(a);
    await lift(rule);

    // need_clean_receive: the receive held.
    rule = await hold(`GET ~/db/[^/]+/changes`);
    a = await resume("need_barrier_confirm");
    await eventually(() => stored(a) === "need_clean_receive", "the barrier confirmed", LIMIT_MS);
    const progress = await status(a);
    assert.equal(progress.recovery_pending, true);
    assert.equal(progress.recovery_phase, "need_clean_receive");
    await kill(a);
    await lift(rule);

    // need_witness_repair: the receive held until the configuration has answered, then the witness.
    rule = await hold(`GET ~/db/[^/]+/changes`);
    a = await resume("need_clean_receive");
    // The repair sends what it has sealed again, or publishes it to the witness: either is held.
    const publication = await hold(`POST /witness/`);
    const sent = await hold(`POST ~/db/[^/]+/changes`);
    const posts = async () => (await requested("POST", changes)) + (await requested("POST", /^\/witness\//));
    const postsBefore = await posts();
    await lift(rule);
    await eventually(() => stored(a) === "need_witness_repair", "the clean receive done", LIMIT_MS);
    await eventually(async () => (await posts()) > postsBefore, "the repair's send", LIMIT_MS);
    assert.equal(stored(a), "need_witness_repair");
    await kill(a);
    await lift(publication);
    await lift(sent);

    // need_barrier_cleanup: the repair's sends go through; once the cleanup has begun (A stopped the
    // moment its phase shows, within the pause that follows every advance) its sends are held.
    a = await resume("need_witness_repair");
    rule = await holdOnEntry(a, "need_barrier_cleanup", `POST ~/db/[^/]+/changes`);
    const sends = await requested("POST", changes);
    await eventually(async () => (await requested("POST", changes)) > sends, "the cleanup's send", LIMIT_MS);
    assert.equal(stored(a), "need_barrier_cleanup");
    await kill(a);
    await lift(rule);

    // need_transport_resume: the cleanup's send held, A stopped, the send let through, then stepped.
    rule = await hold(`POST ~/db/[^/]+/changes`);
    const resent = await requested("POST", changes);
    a = await resume("need_barrier_cleanup");
    await eventually(async () => (await requested("POST", changes)) > resent, "the cleanup's send", LIMIT_MS);
    process.kill(a.app.child.pid, "SIGSTOP");
    await lift(rule);
    await stepInto(a, "need_transport_resume");

    // The last resume finishes: nothing of the recovery is left and the status says so.
    a = await resume("need_transport_resume");
    await eventually(() => stored(a) === null && markers(a).length === 0, "the recovery finished", LIMIT_MS);
    const done = await status(a);
    assert.equal(done.recovery_pending, false);
    assert.equal(done.recovery_phase, null);
    assert.equal(done.recovery_delayed, false);
    assert.equal(done.recovery_error, null);
    assert.deepEqual(
      rows(a.app, "SELECT allowed_workspace_id AS id FROM rezavoviv_writable_workspaces").map((row) => row.id),
      [account],
    );

    // B joins with the relay's record and holds A's note.
    const b = devices.b;
    assert.deepEqual(await call(b, "configure_rezavoviv_token", relayRecord()), { resolved: "configured" });
    await eventually(async () => {
      await call(b, "sync_rezavoviv_now");
      return noteOf(b).includes(A_NOTE);
    }, "A's note on B", LIMIT_MS, 500);
    const bodies = (await proxy.requests()).map((request) => request.body ?? "").join("\n");
    assert.ok(!bodies.includes(A_NOTE), "the relay saw the note's text");
  });
});
