// A relay served with --changes offers the token mode in its set-up record. Settings > Sync, reaching the
// relay through the fault proxy (as through a tunnel, on a port the relay does not name), takes it like
// the replica mode: the recovery key is offered, and once it is stored the page configures the token
// mode with the record's values, the database id's and the witness's paths on the address entered, and
// the tokens left for the back end to add.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { startFaultProxy } from "./fault-proxy.mjs";
import { eventually, photograph, startWithConnectedPage, watchCommands, watchErrors } from "./harness.mjs";
import { addRelayAccount, serveRelay, enterRelay } from "./relay.mjs";

test("Settings > Sync with a relay in token mode configures it on the relay address entered", async () => {
  const home = await mkdtemp(path.join(tmpdir(), "brevanto-token-mode-"));
  const data = path.join(home, "relay-data");
  const { account, token } = await addRelayAccount(data, ["--label", "laptop"]);
  const relay = serveRelay(data, ["--changes"]);
  let proxy;
  let run;
  try {
    const base = await relay.baseUrl;
    proxy = await startFaultProxy(base);
    run = await startWithConnectedPage();
    const { page, app } = run;
    const sent = [];
    const errors = [];
    watchCommands(page, sent);
    watchErrors(page, errors);
    await page.goto(new URL("/app/settings?tab=sync", app.origin).href);
    await enterRelay(app, page, proxy.url, token);
    await page.getByRole("button", { name: "Create a recovery key" }).click();
    await page.getByRole("button", { name: "I have saved it" }).click();

    const configured = () => sent.find(({ cmd }) => cmd === "plugin:db|configure_rezavoviv_token");
    await eventually(configured, "the token mode's configuration");
    const { args } = configured();
    // The tokens are the relay's own, which the back end holds and adds: the page sends them empty, and
    // only the set-up step ever carried the token the user typed.
    assert.deepEqual(args, {
      databaseId: `${proxy.url}/db/${account}`,
      token: "",
      workspaceId: account,
      workspaceProjection: null,
      workspaceKeyGrants: [],
      e2eeWitness: { endpoint: `${proxy.url}/witness/${account}`, accessToken: "" },
    });
    const carrying = sent.filter(({ cmd, args }) => cmd !== "plugin:db|set_up_relay" && JSON.stringify(args).includes(token));
    assert.deepEqual(carrying.map(({ cmd }) => cmd), []);
    assert.equal(sent.filter(({ cmd }) => cmd === "plugin:db|configure_e2ee_replica").length, 0);
    assert.equal(await page.getByText("This relay offers a sync mode this version does not support yet.").count(), 0);
    // The configuration's outcome is the back end's: the section shows it (sync on, or the refusal).
    await page.locator(".sync-progress").waitFor({ state: "detached", timeout: 15_000 });
    await photograph(page, "sync/token-mode");
    assert.deepEqual(errors, []);
  } finally {
    await run?.close();
    await proxy?.stop();
    relay.child.kill("SIGTERM");
    await relay.exited;
    await rm(home, { recursive: true, force: true });
  }
});
