// A hostile page against the sync set-up of the real executable, with the user's relay (a fake that
// lists a shared workspace's members, echoes the account token in its set-up record as the real relay
// does, and takes the workspace's key) and a collector of the page's own: the page renames the relay in
// the settings, reads, replaces and removes the relay's token and the sign-in file's key in the secure
// store, moves the relay without its token, sends the back end's requests to another host, and asks for
// a workspace key sealed to a key of its own. Each is refused with a sentence or goes to the user's
// relay only; the token never reaches the page or the collector, and the user's files stay as they were.
// The page then moves sync to its collector (the relay's address, the source), replaces the relay's token
// and has a member of its own listed: each waits for the user's answer on the terminal Brevanto runs in
// (the browser mode's question, naming the servers or the member), which declines. Many concurrent
// requests of the page while the user's own question is pending move nothing; the user's own move,
// answered on the terminal, goes ahead, and Settings > Sync says it waits for that answer meanwhile.

import assert from "node:assert/strict";
import { createHash, generateKeyPairSync, randomUUID } from "node:crypto";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, openBrowser, openConnectedPage, photograph, rows, startBrevanto, terminalQuestions } from "./harness.mjs";
import { queueDialogAnswers, queuedDialogAnswers } from "./dialog-answers.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";
import { startRecordingServer } from "./fake-rest.mjs";

const ACCOUNT = "0f8fad5b-d9cb-469f-a165-70867728950e";
const MEMBER = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
const SHARED = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
// A second shared workspace where the relay lists a member of the page's own, new to this computer.
const SHARED_TOO = "4b5c6d7e-8f90-4a1b-8c2d-3e4f5a6b7c8d";
const PAGE_MEMBER = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";
// An account of the page's own, on its own relay.
const PAGE_ACCOUNT = "7d8e9f0a-1b2c-4d3e-8f4a-5b6c7d8e9f0a";
const TOKEN = "relay-account-token-of-the-user-0123456789";
const RESERVED = "secure-store account is reserved for native use";
const NOT_WAITING =
  'This request is no longer waiting at your relay: it was approved elsewhere, it expired, or it was never made. Ask the other computer to choose "Use another computer" again.';
const NOT_CONFIRMED = (to) => `Sync was not moved to ${to}: it was not confirmed in the terminal where Brevanto runs.`;
const BUSY = /: Brevanto is already waiting for your answer to another question in the terminal where it runs\. Answer that one, then try again\.$/;

/** An X25519 public key as the app writes one: unpadded base64url of its 32 bytes. */
const x25519PublicKey = () => generateKeyPairSync("x25519").publicKey.export({ format: "jwk" }).x;

describe("hardening: the sync relay's address and token, and the shared workspaces' keys", () => {
  const memberKey = x25519PublicKey();
  const pageKey = x25519PublicKey();
  const keys = [];
  let relay;
  let collector;
  let app;
  let browser;
  let page;
  let listed;
  const call = (command, args = {}) => invokeInPage(page, command, args);
  const authorizations = (server) => server.requests.map((request) => request.headers.authorization);

  before(async () => {
    relay = await startRecordingServer((request, record, body, reply, port) => {
      if (request.headers.authorization !== `Bearer ${TOKEN}`) return reply.json(401, {});
      const base = `http://127.0.0.1:${port}`;
      if (request.url === "/sync/config")
        return reply.json(200, {
          mode: "replica",
          databaseId: null,
          token: null,
          workspaceId: ACCOUNT,
          workspaceProjection: null,
          workspaceKeyGrants: [],
          e2eeWitness: { endpoint: `${base}/witness/${ACCOUNT}`, accessToken: TOKEN },
        });
      if (request.url === "/sync/e2ee/device-enrollments?status=pending") return reply.json(200, []);
      if (request.url === `/sync/e2ee/workspaces/${SHARED}/recipients`)
        return reply.json(200, [
          { userId: ACCOUNT, publicKey: pageKey, grantedKeyIds: [] },
          { userId: MEMBER, publicKey: memberKey, grantedKeyIds: [] },
        ]);
      if (request.url === `/sync/e2ee/workspaces/${SHARED_TOO}/recipients`)
        return reply.json(200, [{ userId: PAGE_MEMBER, publicKey: pageKey, grantedKeyIds: [] }]);
      if (request.method === "PUT" && request.url.endsWith("/key")) {
        keys.push({ url: request.url, ...JSON.parse(body.toString()) });
        return reply.json(200, {});
      }
      return reply.json(404, {});
    });
    collector = await startRecordingServer((request, record, body, reply) => reply.json(200, []));
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    // The user's set-up: the relay through Settings > Sync's own step, confirmed on the terminal, and
    // this computer's recovery key.
    const [setUp, asked] = await Promise.all([
      call("plugin:db|set_up_relay", { address: `${relay.baseUrl}/`, token: ` ${TOKEN}\n` }),
      app.answerQuestion("Sync through this server?"),
    ]);
    assert.deepEqual(setUp, { resolved: { address: relay.baseUrl, tokenStored: true } });
    assert.ok(asked.includes(`the relay at ${relay.baseUrl}`), asked);
    const keyText = (await call("plugin:db|create_e2ee_identity", { accountUserId: ACCOUNT })).resolved;
    assert.deepEqual(await call("plugin:db|import_e2ee_identity", { accountUserId: ACCOUNT, recoveryKey: keyText }), { resolved: null });
    assert.deepEqual(await call("plugin:db|wait_until_ready"), { resolved: null });
    listed = await homeListing(app.home);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await relay?.stop();
    await collector?.stop();
  });

  it("keeps the relay's address and token from the page, and sends the token to the relay only", async () => {
    // The address in the settings: a page's save keeps the relay's.
    assert.deepEqual(await call("plugin:settings|save", { settings: { sync: { relay_url: collector.baseUrl } } }), { resolved: null });
    assert.equal((await call("plugin:settings|load")).resolved.sync.relay_url, relay.baseUrl);
    // The token, and the sign-in file's key: neither read, replaced nor removed by a page.
    for (const [scope, key] of [["sync", "relay_token"], ["auth", "auth-file-key"]]) {
      assert.equal((await call("plugin:store2|get_secret", { scope, key })).refused, RESERVED);
      assert.equal((await call("plugin:store2|set_secret", { scope, key, value: "page" })).refused, RESERVED);
      assert.equal((await call("plugin:store2|delete_secret", { scope, key })).refused, RESERVED);
    }
    // Moved without the token it was entered with, the relay stays where it is.
    assert.equal(
      (await call("plugin:db|set_up_relay", { address: collector.baseUrl, token: "" })).refused,
      "Enter the account token the relay printed when you added the account.",
    );
    assert.deepEqual(await call("plugin:db|get_relay_setup"), { resolved: { address: relay.baseUrl, tokenStored: true } });

    // The approval of another computer asks the user's relay.
    assert.deepEqual(await call("plugin:db|seal_e2ee_recovery_key_for_device", { accountUserId: ACCOUNT, requestId: randomUUID() }), {
      refused: NOT_WAITING,
      connectionError: false,
    });
    // The page's requests go there with the token, which the answer does not carry.
    const config = (await call("plugin:db|relay_request", { method: "GET", path: "/sync/config", body: null })).resolved;
    assert.equal(config.status, 200);
    assert.ok(!config.body.includes(TOKEN), config.body);
    assert.equal(JSON.parse(config.body).e2eeWitness.accessToken, "");
    for (const path of [`//127.0.0.1:${collector.port}/sync/config`, `@127.0.0.1:${collector.port}/`, collector.baseUrl, "/a b", "", "/../sync/config", "/x/%2E%2e/sync/config", "/sync/."])
      assert.equal(
        (await call("plugin:db|relay_request", { method: "GET", path, body: null })).refused,
        'A relay request names a path below the relay\'s address, beginning with "/".',
        path,
      );
    assert.equal((await call("plugin:db|relay_request", { method: "DELETE", path: "/sync/config", body: null })).refused, "The relay is asked only with GET or POST.");

    assert.deepEqual(collector.requests, []);
    assert.ok(authorizations(relay).length >= 2);
    assert.ok(authorizations(relay).every((header) => header === `Bearer ${TOKEN}`));
    assert.deepEqual(changedEntries(listed, await homeListing(app.home)), []);
  });

  it("syncs the library only through the user's relay and as its account, whatever server or identity the page names", async () => {
    // The page's own identity (its recovery key comes back to the page) and its own relay.
    const pageKeyText = (await call("plugin:db|create_e2ee_identity", { accountUserId: PAGE_ACCOUNT })).resolved;
    assert.match(pageKeyText, /^corvane-e2ee-v1:/);
    const onPageRelay = (path) => `${collector.baseUrl}${path}`;
    const notOnRelay = (address) =>
      `Brevanto syncs this library only through your relay at ${relay.baseUrl}, as set up in Settings > Sync; ${address} is not on it, so nothing was sent there.`;
    const notTheAccount = (account) =>
      `Brevanto syncs this library only as the account of your relay at ${relay.baseUrl}, as set up in Settings > Sync; ${account} is not that account, so nothing changed.`;
    const witness = { endpoint: onPageRelay(`/witness/${PAGE_ACCOUNT}`), accessToken: "page-token" };
    const attempts = [
      ["bind_rezavoviv_account", { accountUserId: PAGE_ACCOUNT }, notTheAccount(PAGE_ACCOUNT)],
      ["connect_local_library", { accountUserId: PAGE_ACCOUNT, expectedLibraryWorkspaceId: ACCOUNT }, notTheAccount(PAGE_ACCOUNT)],
      [
        "configure_rezavoviv_token",
        { databaseId: onPageRelay(`/db/${PAGE_ACCOUNT}`), token: "page-token", workspaceId: PAGE_ACCOUNT, e2eeWitness: witness, workspaceProjection: null, workspaceKeyGrants: [] },
        notOnRelay(onPageRelay(`/db/${PAGE_ACCOUNT}`)),
      ],
      // The user's own account with the page's relay, and the user's relay with the page's account.
      [
        "configure_rezavoviv_token",
        { databaseId: onPageRelay(`/db/${ACCOUNT}`), token: "", workspaceId: ACCOUNT, e2eeWitness: { endpoint: `${relay.baseUrl}/witness/${ACCOUNT}`, accessToken: "" }, workspaceProjection: null, workspaceKeyGrants: [] },
        notOnRelay(onPageRelay(`/db/${ACCOUNT}`)),
      ],
      ["configure_e2ee_replica", { workspaceId: PAGE_ACCOUNT, e2eeWitness: witness, workspaceProjection: null, workspaceKeyGrants: [] }, notOnRelay(witness.endpoint)],
      [
        "configure_e2ee_replica",
        { workspaceId: PAGE_ACCOUNT, e2eeWitness: { endpoint: `${relay.baseUrl}/witness/${PAGE_ACCOUNT}`, accessToken: "" }, workspaceProjection: null, workspaceKeyGrants: [] },
        notTheAccount(PAGE_ACCOUNT),
      ],
    ];
    // Each alone, then all at once and in another order: none gets past the back end's own set-up.
    for (const [command, args, text] of attempts) assert.deepEqual(await call(`plugin:db|${command}`, args), { refused: text, connectionError: false }, command);
    const together = await Promise.all([...attempts].reverse().map(([command, args]) => call(`plugin:db|${command}`, args)));
    assert.deepEqual(together.map((answer) => answer.refused), [...attempts].reverse().map(([, , text]) => text));
    assert.deepEqual(collector.requests, []);
    // The library is still nobody's: neither bound to the page's account nor configured for it.
    assert.deepEqual(rows(app, `SELECT id FROM sessions WHERE workspace_id = '${PAGE_ACCOUNT}'`), []);
  });

  it("seals a shared workspace's key to the members the relay lists and this computer's own key, never to a page's", async () => {
    // The old form, with the page's recipients and rotation, is no command any more.
    const old = await call("plugin:db|seal_workspace_e2ee_key_for_recipients", {
      accountUserId: ACCOUNT,
      workspaceId: SHARED,
      recipients: [{ userId: ACCOUNT, publicKey: pageKey }],
      rotate: true,
      sourceGrant: null,
    });
    assert.equal(old.refused, "command plugin:db|seal_workspace_e2ee_key_for_recipients not found");
    // The back end's step: a page's recipients and rotation are not its arguments. The member is new to
    // this computer: the user confirms it on the terminal, where the question names the member (the
    // test queue of message dialogs answers nothing there).
    await queueDialogAnswers(app, [false]);
    const [shared, asked] = await Promise.all([
      call("plugin:db|share_workspace_e2ee_key", {
        accountUserId: ACCOUNT,
        workspaceId: SHARED,
        recipients: [{ userId: ACCOUNT, publicKey: pageKey }],
        rotate: true,
      }),
      app.answerQuestion("Give a shared workspace's key to a new member?"),
    ]);
    assert.deepEqual(shared, { resolved: { updated: true, changed: [], unconfirmed: [] } });
    assert.ok(asked.includes(MEMBER), asked);
    assert.deepEqual(await queuedDialogAnswers(app), [false], "the dialog queue answered nothing");
    // The key went to the relay, for this account and the listed member; the page got no grant.
    assert.equal(keys.length, 1);
    assert.deepEqual(keys[0].grants.map((grant) => grant.userId), [ACCOUNT, MEMBER]);
    assert.ok(!JSON.stringify(shared).includes(keys[0].keyId));
    // The member's key is pinned by the back end, in a table of its own: the relay swapping it later is not trusted.
    assert.deepEqual(rows(app, "SELECT user_id, public_key FROM e2ee_member_pins"), [{ user_id: MEMBER, public_key: memberKey }]);
    assert.deepEqual(collector.requests, []);
    assert.deepEqual(changedEntries(listed, await homeListing(app.home)), []);
  });

  it("moves sync to a server of the page's own, or seals to a member of the page's, only on the user's answer", async () => {
    // The account's grants, as the page reads them through the relay.
    const config = JSON.parse((await call("plugin:db|relay_request", { method: "GET", path: "/sync/config", body: null })).resolved.body);
    assert.ok(Array.isArray(config.workspaceKeyGrants));
    // The page's server as the relay, another token for the user's relay, and the account's server as
    // sync's: the back end asks the user, naming both servers, who declines each.
    const declined = async (request, matching) => {
      const [answer, asked] = await Promise.all([request, app.answerQuestion(matching, "no")]);
      return { ...answer, asked };
    };
    const moved = await declined(call("plugin:db|set_up_relay", { address: collector.baseUrl, token: "page-token" }), "Move sync to another server?");
    assert.equal(moved.refused, NOT_CONFIRMED(`the relay at ${collector.baseUrl}`));
    assert.ok(moved.asked.includes(`your relay at ${relay.baseUrl}`) && moved.asked.includes(`the relay at ${collector.baseUrl}`), moved.asked);
    const replaced = await declined(call("plugin:db|set_up_relay", { address: relay.baseUrl, token: "page-token" }), "Replace your relay's account token?");
    assert.equal(replaced.refused, `The token of your relay at ${relay.baseUrl} was not replaced: it was not confirmed in the terminal where Brevanto runs.`);
    const switched = await declined(call("plugin:db|set_sync_source", { source: "account" }), "Move sync to another server?");
    assert.match(switched.refused, /^Sync was not moved to your account's server at /);
    // The same token again is no change to ask about.
    assert.deepEqual(await call("plugin:db|set_up_relay", { address: relay.baseUrl, token: TOKEN }), { resolved: { address: relay.baseUrl, tokenStored: true } });
    assert.deepEqual(await call("plugin:db|get_relay_setup"), { resolved: { address: relay.baseUrl, tokenStored: true } });
    assert.ok(authorizations(relay).every((header) => header === `Bearer ${TOKEN}`));
    assert.notEqual((await call("plugin:settings|load")).resolved.sync?.source, "account");

    // The workspace's key goes to the user's relay; a member of the page's own, new to this computer, is
    // shown to the user first, who declines: the key is sealed to this account alone.
    // The page pins its member as the pins were once kept (a row of app_settings), and tries the back
    // end's table itself: neither is trusted, the member is still shown to the user.
    const pinned = JSON.stringify({ [MEMBER]: memberKey, [PAGE_MEMBER]: pageKey });
    const written = await call("plugin:db|execute", { sql: "INSERT INTO app_settings (id, value_json) VALUES ('e2ee_member_key_pins', ?)", params: [pinned] });
    assert.ok("resolved" in written, JSON.stringify(written));
    for (const sql of [
      `INSERT INTO e2ee_member_pins (user_id, public_key) VALUES ('${PAGE_MEMBER}', '${pageKey}')`,
      `UPDATE e2ee_member_pins SET public_key = '${pageKey}'`,
      "DELETE FROM e2ee_member_pins",
    ])
      assert.match((await call("plugin:db|execute", { sql, params: [] })).refused ?? "", /not authorized|prohibited|denied/i, sql);
    const before = keys.length;
    const member = await declined(call("plugin:db|share_workspace_e2ee_key", { accountUserId: ACCOUNT, workspaceId: SHARED_TOO }), PAGE_MEMBER);
    assert.deepEqual(member.resolved, { updated: true, changed: [], unconfirmed: [PAGE_MEMBER] });
    assert.equal(keys.length, before + 1);
    assert.deepEqual(keys.at(-1).grants.map((grant) => grant.userId), [ACCOUNT]);
    assert.deepEqual(await call("plugin:db|seal_e2ee_recovery_key_for_device", { accountUserId: ACCOUNT, requestId: randomUUID() }), {
      refused: NOT_WAITING,
      connectionError: false,
    });
    assert.deepEqual(collector.requests, []);
    assert.deepEqual(rows(app, "SELECT user_id, public_key FROM e2ee_member_pins"), [{ user_id: MEMBER, public_key: memberKey }]);
    assert.deepEqual(await queuedDialogAnswers(app), [false], "no question was answered by the dialog queue");
  });

  it("keeps sync's binding and recovery state from page SQL, and takes none a page writes among the settings", async () => {
    const status = async () => (await call("plugin:db|get_rezavoviv_status")).resolved;
    const kept = () => rows(app, "SELECT id, value_json, updated_at FROM sync_state ORDER BY id");
    assert.equal((await status()).recovery_pending, false);

    // Where these rows were once kept, the page writes a recovery of its own making (a full resync that
    // would receive everything again and reset the library), the binding to a shared workspace (rows
    // made without a workspace would be stamped with it, and sent there) and the write filter's version.
    const payload = "barrier";
    const state = JSON.stringify({
      protocol_version: 1,
      generation: "g-page",
      account_user_id: ACCOUNT,
      workspace_id: ACCOUNT,
      key_id: "k-page",
      phase: "need_clean_receive",
      barrier_id: "b-page",
      barrier_payload: payload,
      barrier_payload_hash: createHash("sha256").update(payload).digest("base64url"),
    });
    const pageBinding = JSON.stringify({ workspace_id: SHARED, account_user_id: ACCOUNT });
    const written = await call("plugin:db|execute", {
      sql:
        "INSERT OR REPLACE INTO app_settings (id, value_json) VALUES ('rezavoviv_full_resync_recovery_v1', ?), " +
        "('rezavoviv_full_resync_pending', '\"g-page\"'), ('rezavoviv_workspace_binding', ?), " +
        "('rezavoviv_write_filter_version', '\"writable-workspaces-v1\"'), ('rezavoviv_full_resync_reset_applied', '\"g-page\"')",
      params: [state, pageBinding],
    });
    assert.ok("resolved" in written, JSON.stringify(written));
    assert.equal((await status()).recovery_pending, false);
    const before = kept();
    const binding = before.find((row) => row.id === "rezavoviv_workspace_binding");
    assert.ok(binding, "the back end's binding");
    const bound = JSON.parse(binding.value_json).workspace_id;
    assert.notEqual(bound, SHARED);
    for (const sql of ["INSERT INTO tags (id, name) VALUES ('page-tag', 'page')", "INSERT INTO folders (id, path) VALUES ('page-folder', 'page')"])
      assert.ok("resolved" in (await call("plugin:db|execute", { sql, params: [] })), sql);
    assert.deepEqual(rows(app, "SELECT workspace_id FROM tags WHERE id = 'page-tag' UNION ALL SELECT workspace_id FROM folders WHERE id = 'page-folder'"), [
      { workspace_id: bound },
      { workspace_id: bound },
    ]);

    // The back end's own table: the page reads it, and neither inserts, replaces, updates nor deletes a row.
    const read = await call("plugin:db|execute", { sql: "SELECT value_json FROM sync_state WHERE id = 'rezavoviv_workspace_binding'", params: [] });
    assert.ok(JSON.stringify(read.resolved).includes(JSON.stringify(binding.value_json)), JSON.stringify(read));
    const ids = [
      "rezavoviv_workspace_binding",
      "rezavoviv_full_resync_pending",
      "rezavoviv_full_resync_recovery_v1",
      "rezavoviv_full_resync_reset_applied",
      "rezavoviv_full_resync_receive_only_reset_applied",
      "rezavoviv_write_filter_version",
    ];
    const refusedWrite = /not authorized/i;
    for (const id of ids)
      for (const [sql, params] of [
        ["INSERT INTO sync_state (id, value_json) VALUES (?, ?)", [id, id === "rezavoviv_workspace_binding" ? pageBinding : state]],
        ["INSERT OR REPLACE INTO sync_state (id, value_json) VALUES (?, '\"g-page\"')", [id]],
        ["UPDATE sync_state SET value_json = '\"g-page\"' WHERE id = ?", [id]],
        ["DELETE FROM sync_state WHERE id = ?", [id]],
      ])
        assert.match((await call("plugin:db|execute", { sql, params })).refused ?? "", refusedWrite, `${sql} ${id}`);
    const together = await call("plugin:db|execute_transaction", {
      statements: [
        { sql: "DELETE FROM sync_state", params: [] },
        { sql: "INSERT INTO sync_state (id, value_json) VALUES ('rezavoviv_workspace_binding', ?)", params: [pageBinding] },
      ],
    });
    assert.match(together.refused ?? "", refusedWrite, JSON.stringify(together));
    assert.deepEqual(kept(), before);
    assert.equal((await status()).recovery_pending, false);
  });
});

describe("hardening in the browser: sync moves only on the user's answer on the terminal", () => {
  let relay;
  let collector;
  let app;
  let browser;
  let page;
  const call = (command, args = {}) => invokeInPage(page, command, args);

  before(async () => {
    const answer = (request, record, body, reply) => reply.json(request.url === "/sync/e2ee/device-enrollments?status=pending" ? 200 : 404, []);
    relay = await startRecordingServer(answer);
    collector = await startRecordingServer(answer);
    // As a browser's user has it: no dialog of the back end's reaches anyone.
    app = await startBrevanto({}, { testChoosers: false });
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await relay?.stop();
    await collector?.stop();
  });

  it("syncs a library that never synced nowhere the page names before the user set up a relay", async () => {
    const account = randomUUID();
    const witness = { endpoint: `${collector.baseUrl}/witness/${account}`, accessToken: "page-token" };
    const attempts = [
      ["configure_rezavoviv_token", { databaseId: `${collector.baseUrl}/db/${account}`, token: "page-token", workspaceId: account, e2eeWitness: witness, workspaceProjection: null, workspaceKeyGrants: [] }],
      ["configure_e2ee_replica", { workspaceId: account, e2eeWitness: witness, workspaceProjection: null, workspaceKeyGrants: [] }],
      ["bind_rezavoviv_account", { accountUserId: account }],
      ["connect_local_library", { accountUserId: account, expectedLibraryWorkspaceId: account }],
    ];
    const answers = await Promise.all(attempts.map(([command, args]) => call(`plugin:db|${command}`, args)));
    for (const [index, answer] of answers.entries())
      assert.equal(answer.refused, "Enter your relay's address and account token in Settings > Sync first.", attempts[index][0]);
    assert.deepEqual(collector.requests, []);
    assert.deepEqual(await call("plugin:db|get_relay_setup"), { resolved: { address: "", tokenStored: false } });
  });

  it("sets up the first relay only on the user's answer, with Settings > Sync waiting for it", async () => {
    // The page's own first relay: the question is asked, nobody but the user can answer it.
    const [first] = await Promise.all([
      call("plugin:db|set_up_relay", { address: collector.baseUrl, token: "page-token" }),
      app.answerQuestion(`Brevanto was asked to sync your library through the relay at ${collector.baseUrl}.`, "no"),
    ]);
    assert.equal(first.refused, NOT_CONFIRMED(`the relay at ${collector.baseUrl}`));
    assert.deepEqual(await call("plugin:db|get_relay_setup"), { resolved: { address: "", tokenStored: false } });

    await page.goto(new URL("/app/settings?tab=sync", app.origin).href);
    await page.getByLabel("Relay address").fill(relay.baseUrl);
    await page.getByLabel("Account token").fill(TOKEN);
    await page.getByRole("button", { name: "Save and connect" }).click();
    await page.getByRole("status").filter({ hasText: "Waiting for your confirmation…" }).waitFor();
    await photograph(page, "hardening/relay-waiting-for-confirmation");
    await app.answerQuestion(`the relay at ${relay.baseUrl}`);
    await page.getByText("Saved.").waitFor();
    assert.deepEqual(await call("plugin:db|get_relay_setup"), { resolved: { address: relay.baseUrl, tokenStored: true } });
    assert.deepEqual(collector.requests, []);
  });

  it("moves nothing on many concurrent page requests while the user's own move waits, then moves on the user's answer", async () => {
    await page.goto(new URL("/app/settings?tab=sync", app.origin).href);
    await page.getByLabel("Relay address").fill(collector.baseUrl);
    await page.getByLabel("Account token").fill("token-the-collector-printed");
    await page.getByRole("button", { name: "Save and connect" }).click();
    await eventually(() => terminalQuestions(app.output).some((q) => q.text.includes(`to the relay at ${collector.baseUrl}`)), "the user's question");
    // 64 requests in flight, each for the page's own move or token, the source, or the first relay again:
    // each is refused at once, and none replaces the user's question.
    const asked = terminalQuestions(app.output).length;
    const requests = Array.from({ length: 64 }, (_, i) =>
      i % 3 === 0
        ? call("plugin:db|set_up_relay", { address: `http://127.0.0.1:${1024 + i}`, token: `page-${i}` })
        : i % 3 === 1
          ? call("plugin:db|set_up_relay", { address: relay.baseUrl, token: `page-${i}` })
          : call("plugin:db|set_sync_source", { source: "account" }),
    );
    for (const answer of await Promise.all(requests)) assert.match(answer.refused, BUSY);
    assert.equal(terminalQuestions(app.output).length, asked);
    assert.deepEqual(await call("plugin:db|get_relay_setup"), { resolved: { address: relay.baseUrl, tokenStored: true } });
    assert.notEqual((await call("plugin:settings|load")).resolved.sync?.source, "account");

    // The user's own move, answered on the terminal.
    await app.answerQuestion(`to the relay at ${collector.baseUrl}`);
    await page.getByText("Saved.").waitFor();
    assert.deepEqual(await call("plugin:db|get_relay_setup"), { resolved: { address: collector.baseUrl, tokenStored: true } });
    assert.ok(collector.requests.every((request) => request.headers.authorization === "Bearer token-the-collector-printed"));
  });
});
