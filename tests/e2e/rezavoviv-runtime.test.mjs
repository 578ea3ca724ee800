// The cloud-sync runtime in the real executable, configured at launch from CORVANE_REZAVOVIV_* with the
// relay (serving the sync extension's change routes) behind the fault proxy: the start-up reaches ready
// with the runtime running, sync now answers the pass's result, an outage of the relay shows as
// transient failures in the activity log until it returns, stop, start and suspend act at once, and the
// account's token shows in no status and no log line.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { startFaultProxy } from "./fault-proxy.mjs";
import { eventually, invokeInPage, startWithConnectedPage } from "./harness.mjs";
import { relayExecutable, serveRelay } from "./relay.mjs";

const LIMIT_MS = 15_000;

describe("cloud sync configured at launch", () => {
  let relayHome;
  let relay;
  let proxy;
  let account;
  let token;
  let run;

  const call = (command, args = {}) => invokeInPage(run.page, `plugin:db|${command}`, args);
  const status = async () => (await call("get_rezavoviv_status")).resolved;

  before(async () => {
    relayHome = await mkdtemp(path.join(tmpdir(), "brevanto-cloud-sync-"));
    const data = path.join(relayHome, "relay-data");
    const added = await promisify(execFile)(relayExecutable, ["account", "add", "--data", data, "--label", "laptop"]);
    account = added.stdout.match(/^id ([0-9a-f-]{36})$/m)[1];
    token = added.stdout.match(/^token (\S+)$/m)[1];
    relay = serveRelay(data, ["--changes"]);
    proxy = await startFaultProxy(await relay.baseUrl);
    run = await startWithConnectedPage({
      CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH: "1",
      CORVANE_REZAVOVIV_E2EE_DATABASE_ID: `${proxy.url}/db/${account}`,
      CORVANE_REZAVOVIV_TOKEN: token,
      CORVANE_REZAVOVIV_INTERVAL_MS: "1000",
    });
  });

  after(async () => {
    await run?.close();
    await proxy?.stop();
    relay?.child.kill("SIGTERM");
    await relay?.exited;
    await rm(relayHome, { recursive: true, force: true });
  });

  it("starts up to ready with the runtime running and syncing on demand", async () => {
    await eventually(async () => (await call("get_startup_status")).resolved?.phase === "ready", "start-up ready", LIMIT_MS);
    await eventually(async () => (await status())?.running === true, "runtime running", LIMIT_MS);
    const running = await status();
    assert.equal(running.configured, true);
    assert.equal(running.extension_loaded, true);
    const answered = await call("sync_rezavoviv_now");
    assert.ok(answered.resolved && typeof answered.resolved === "object", JSON.stringify(answered));
    assert.ok("receive" in answered.resolved, "a NetworkResult with its receive part");
    await eventually(async () => (await status()).last_sync_at_ms > 0, "a pass in sync", LIMIT_MS);
  });

  it("logs transient failures while the relay is down and recovers when it returns", async () => {
    const rule = await proxy.send("add * /db/ answer 503");
    assert.match(rule, /^ok \d+$/);
    await eventually(
      async () => (await status()).activity_log.some((entry) => entry.status === "failed"),
      "a failed entry",
      LIMIT_MS,
    );
    const down = await status();
    assert.equal(down.last_error_kind, "transient");
    assert.equal(down.running, true, "a transient failure keeps the loop");
    assert.ok(down.consecutive_failures >= 1);
    assert.equal(await proxy.send(`remove ${rule.slice(3)}`), "ok");
    // The manual pass does not wait for the back-off.
    const back = await call("sync_rezavoviv_now");
    assert.ok(back.resolved, JSON.stringify(back));
    const recovered = await status();
    assert.equal(recovered.last_error, null);
    assert.equal(recovered.consecutive_failures, 0);
  });

  it("stops, starts and suspends at once, and shows the token nowhere", async () => {
    assert.deepEqual(await call("stop_rezavoviv"), { resolved: null });
    assert.equal((await status()).running, false);
    assert.deepEqual(await call("start_rezavoviv"), { resolved: null });
    assert.equal((await status()).running, true);
    assert.deepEqual(await call("suspend_rezavoviv"), { resolved: null });
    const suspended = await status();
    assert.equal(suspended.running, false);
    assert.equal(suspended.configured, false);
    const refused = await call("sync_rezavoviv_now");
    assert.equal(refused.refused, "rezavoviv runtime is not configured", JSON.stringify(refused));

    assert.ok(!JSON.stringify(suspended).includes(token), "not in the status");
    assert.ok(!run.app.stderr.join("").includes(token), "not in the log");
  });
});
