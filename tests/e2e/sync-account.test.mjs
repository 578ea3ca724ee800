// Sync through the signed-in account: two executables with their own homes sign in against
// tests/e2e/fake-cloud.mjs (named in settings.json `hosts`), whose /sync routes give the account's
// set-up record (its witness on the real relay), carry the device enrollments and hold the shared
// workspaces' keys. A chooses "My account", signs in from Settings > Sync, makes its recovery key and
// turns sync on; as owner of a shared workspace with a new member it puts the workspace's key, whose
// grant opens with that member's recovery key and fails once altered. B signs in and enrolls from A
// (A approves through the back end's dialog, which reads the request at the account's server), gets
// the same key and syncs A's session. A 401 from the account's server after the session's refresh asks B to sign
// in again and stops B's sync until then; signing in again brings sync back. Signing out on A stops A's
// sync before the session goes. No page logs a console or CSP error.
//
// SYNC_ACCOUNT_MODE=token runs the same flow in token mode: the relay serves its change records
// (`serve --changes`) and the account's record names them (mode "token", the database id
// `<relay>/db/<account id>` with the account's relay token); each page configures the token mode, A's
// sessions reach B by the runtime (a later one by A's push to the change records and B's pass), and
// the suspensions show in the runtime's status.

import assert from "node:assert/strict";
import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeCloud } from "./fake-cloud.mjs";
import { eventually, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, photograph, rows, startBrevanto, watchCommands, withRemoteHosts } from "./harness.mjs";
import { addRelayAccount, serveRelay } from "./relay.mjs";

const SYNC_LIMIT_MS = 15_000;
const MODE = process.env.SYNC_ACCOUNT_MODE === "token" ? "token" : "replica";
const CONFIGURE = MODE === "token" ? "plugin:db|configure_rezavoviv_token" : "plugin:db|configure_e2ee_replica";
const SHOTS = MODE === "token" ? "sync-account-token" : "sync-account";
const USER = "5f3c2b1a-9d8e-4f7a-8b6c-1d2e3f4a5b6c";
const MEMBER = "8e7d6c5b-4a39-4281-9f0e-d1c2b3a4f5e6";
const SHARED = "3a4b5c6d-7e8f-4091-a2b3-c4d5e6f7a8b9";
const sql = (text) => `'${String(text).replaceAll("'", "''")}'`;

const entry = (id, kind, role) => ({ id, ownerUserId: USER, kind, name: kind === "shared" ? "Design team" : "Personal", membershipId: `m-${id}`, role, membershipCreatedAt: "t", membershipUpdatedAt: "t", createdAt: "t", updatedAt: "t" });

describe(`sync through the signed-in account (${MODE} mode)`, { timeout: 280_000 }, () => {
  let relayHome;
  let relay;
  let cloud;
  let fakeDir;
  let a;
  let b;
  const replies = {};
  // The access tokens issued to A's sign-in.
  let aTokens = new Set();

  const opened = () => readFile(path.join(fakeDir, "opened.log"), "utf8").then((text) => text.split("\n").filter(Boolean), () => []);

  async function device() {
    const app = await startBrevanto({ DBUS_SESSION_BUS_ADDRESS: "", PATH: `${fakeDir}:${process.env.PATH}` }, { prepareHome: withRemoteHosts({ cloud_api_base: cloud.baseUrl, sign_in_base: cloud.baseUrl }) });
    const browser = await openBrowser();
    const page = await openConnectedPage(browser, app);
    const errors = [];
    page.on("console", (message) => message.type() === "error" && errors.push(message.text()));
    page.on("pageerror", (error) => errors.push(String(error)));
    const sent = [];
    watchCommands(page, sent);
    return { app, browser, page, errors, sent };
  }

  // "Sync now" in Settings > Sync, and the pass it asked for done.
  async function syncNow(run) {
    const asked = Date.now();
    await openSync(run);
    await run.page.getByRole("button", { name: "Sync now" }).click();
    await run.page.getByText("Sync started.").waitFor();
    await eventually(async () => (await status(run)).last_sync_at_ms >= asked, "the pass asked for", SYNC_LIMIT_MS);
  }

  // The relay's change-record version of the account (token mode), read as a device of its own.
  async function changeLogVersion() {
    if (MODE !== "token") return null;
    const { databaseId, token } = cloud.sync.config;
    const answer = await fetch(`${databaseId}/changes?siteId=${"0".repeat(32)}&after=0`, { headers: { authorization: `Bearer ${token}`, "x-api-key": token } });
    assert.equal(answer.status, 200);
    const page = await answer.json();
    assert.equal(page.complete, true, "the whole log in one page");
    return page.serverVersion;
  }

  const status = async (run) => (await invokeInPage(run.page, "plugin:db|get_rezavoviv_status")).resolved;

  // The page configured the mode of the account's record with the record's values, and only that mode.
  function assertConfigured(run) {
    const calls = run.sent.filter(({ cmd }) => cmd === "plugin:db|configure_rezavoviv_token" || cmd === "plugin:db|configure_e2ee_replica");
    assert.ok(calls.length > 0, "a configuration sent");
    assert.deepEqual([...new Set(calls.map(({ cmd }) => cmd))], [CONFIGURE]);
    const { databaseId, token, workspaceId, e2eeWitness } = calls.at(-1).args;
    assert.deepEqual({ workspaceId, e2eeWitness }, { workspaceId: USER, e2eeWitness: cloud.sync.config.e2eeWitness });
    if (MODE === "token") assert.deepEqual({ databaseId, token }, { databaseId: cloud.sync.config.databaseId, token: cloud.sync.config.token });
  }

  const openSync = (run) => run.page.goto(new URL("/app/settings?tab=sync", run.app.origin).href);

  // The choice is saved first and shown checked from the saved document.
  async function chooseAccount(run) {
    const radio = run.page.getByRole("radio", { name: /My account/ });
    await radio.click();
    await eventually(() => radio.isChecked(), "\"My account\" chosen");
  }

  // The sign-in page handed to the fake xdg-open, followed in a tab as the user's browser would.
  async function signIn(run, button) {
    const before = (await opened()).length;
    await run.page.getByRole("button", { name: button, exact: true }).click();
    await eventually(async () => (await opened()).length > before, "the sign-in page handed to xdg-open");
    const tab = await run.browser.context.newPage();
    const url = (await opened()).at(-1).split("|")[1];
    const callbackPort = new URL(new URL(url).searchParams.get("redirect_uri")).port;
    await tab.goto(url, { waitUntil: "commit" });
    await eventually(() => new URL(tab.url()).port === callbackPort, "the browser at the callback server");
    // Not awaited: the callback server closes once it has answered, and the tab's close can wait on
    // that page's load for long.
    void tab.close().catch(() => undefined);
    await run.page.getByText("ada@example.com").first().waitFor();
  }

  before(async () => {
    relayHome = await mkdtemp(path.join(tmpdir(), "brevanto-sync-account-"));
    const data = path.join(relayHome, "relay-data");
    // The relay keeps one witness log per relay account: one for the account's personal workspace and
    // one for the shared workspace, whose log another computer of the team began (empty).
    const personal = await addRelayAccount(data, ["--id", USER, "--label", "account"]);
    const shared = await addRelayAccount(data, ["--id", SHARED, "--label", "team"]);
    relay = serveRelay(data, MODE === "token" ? ["--changes"] : []);
    const relayBase = await relay.baseUrl;
    const begun = await fetch(`${relayBase}/witness/${SHARED}`, { method: "POST", headers: { authorization: `Bearer ${shared.token}`, "content-type": "application/json" }, body: JSON.stringify({ initialize: true, events: [] }) });
    assert.equal(begun.status, 200);
    const witness = { upstream: relayBase, accessToken: "witness-token-of-the-account", tokens: { [USER]: personal.token, [SHARED]: shared.token } };
    cloud = await startFakeCloud(replies, { user: { id: USER, email: "ada@example.com", user_metadata: { full_name: "Ada Lovelace" } }, witness });
    cloud.sync.config = {
      ...(MODE === "token" ? { mode: "token", databaseId: `${relayBase}/db/${USER}`, token: personal.token } : { mode: "replica", databaseId: null, token: null }),
      workspaceId: USER,
      workspaceProjection: { accountUserId: USER, personalWorkspaceId: USER, workspaces: [entry(USER, "personal", "owner"), entry(SHARED, "shared", "owner")] },
      workspaceKeyGrants: [],
      e2eeWitness: { endpoint: `${cloud.baseUrl}/witness/${USER}`, accessToken: witness.accessToken },
    };
    fakeDir = await mkdtemp(path.join(tmpdir(), "brevanto-sync-account-open-"));
    await writeFile(path.join(fakeDir, "xdg-open"), `#!/bin/sh\nprintf '%s|%s\\n' "$#" "$1" >> '${path.join(fakeDir, "opened.log")}'\n`);
    await chmod(path.join(fakeDir, "xdg-open"), 0o755);
    [a, b] = await Promise.all([device(), device()]);
  });

  after(async () => {
    for (const run of [a, b]) {
      await run?.browser.close();
      await run?.app.stop();
    }
    await cloud?.stop();
    relay?.child.kill("SIGTERM");
    await relay?.exited;
    for (const dir of [relayHome, fakeDir]) if (dir) await rm(dir, { recursive: true, force: true });
  });

  let keyId;
  let memberKey;
  let sessionId;

  it("A chooses the account, signs in from Settings > Sync and sets up from the account's record", { timeout: 90_000 }, async () => {
    // The shared workspace's new member has a recovery key of its own, here on B, which syncs nothing yet
    // (so that opening its grant below cannot take the key from a sync layer holding it).
    const memberRecoveryKey = (await invokeInPage(b.page, "plugin:db|create_e2ee_identity", { accountUserId: MEMBER })).resolved;
    assert.deepEqual(await invokeInPage(b.page, "plugin:db|import_e2ee_identity", { accountUserId: MEMBER, recoveryKey: memberRecoveryKey }), { resolved: null });
    memberKey = (await invokeInPage(b.page, "plugin:db|get_e2ee_identity_status", { accountUserId: MEMBER })).resolved.memberPublicKey;
    assert.match(memberKey, /^[A-Za-z0-9_-]{43}$/);

    sessionId = await newSessionInPage(a.page, a.app, "Design review");
    await openSync(a);
    await a.page.getByRole("radio", { name: /My own relay/ }).waitFor();
    await chooseAccount(a);
    await a.page.getByText("Sign in to sync this library through your account.").waitFor();
    assert.equal(await a.page.getByLabel("Relay address").count(), 0, "the relay's fields beside the account");
    await photograph(a.page, `${SHOTS}/choice-signed-out`);
    await signIn(a, "Sign in");
    aTokens = new Set(cloud.sessions.map((session) => session.access_token));
    await openSync(a);
    await a.page.getByRole("button", { name: "Create a recovery key" }).waitFor();
    assert.ok(cloud.requests.some((request) => request.url === "/sync/config" && request.headers.authorization === `Bearer ${cloud.sessions.at(-1).access_token}`));
    await photograph(a.page, `${SHOTS}/choice-signed-in`);

    // The shared workspace's recipients are answered only when the test lets them: the progress shows.
    let release;
    cloud.sync.recipients[SHARED] = [
      { userId: USER, publicKey: "substituted-by-the-server-000000000000000000", grantedKeyIds: [] },
      { userId: MEMBER, publicKey: memberKey, grantedKeyIds: [] },
    ];
    cloud.sync.recipientsGate = new Promise((resolve) => (release = resolve));
    // The member is new to A's computer: A confirms it on the terminal before its first key.
    await a.page.getByRole("button", { name: "Create a recovery key" }).click();
    await a.page.getByRole("button", { name: "I have saved it" }).click();
    const confirmingMember = a.app.answerQuestion("Give a shared workspace's key to a new member?");
    // The keys come before the configuration, which needs this account's grant of the shared workspace.
    await a.page.getByText("Giving members the keys of your shared workspaces: 0 of 1 shared workspace done…").waitFor();
    await photograph(a.page, `${SHOTS}/shared-keys-progress`);
    release();
    assert.ok((await confirmingMember).includes(MEMBER), "the question names the member");
    await a.page.getByText("Keys given to new members in 1 of your 1 shared workspace.").waitFor();
    await a.page.getByText("Sync is on for this library.").waitFor({ timeout: SYNC_LIMIT_MS });
    keyId = (await invokeInPage(a.page, "plugin:db|get_e2ee_identity_status", { accountUserId: USER })).resolved.keyId;
    assert.equal(rows(a.app, `SELECT workspace_id FROM sessions WHERE id = ${sql(sessionId)}`)[0].workspace_id, USER);
    assertConfigured(a);
    // The status list reads the loop's record, polled while shown.
    const running = a.page.locator(".sync-status-line").filter({ has: a.page.getByRole("term").filter({ hasText: /^Sync$/ }) });
    await running.getByRole("definition").filter({ hasText: /^running$/ }).waitFor({ timeout: SYNC_LIMIT_MS });
    assert.deepEqual(await status(a).then(({ configured, running }) => [configured, running]), [true, true]);
    await photograph(a.page, `${SHOTS}/status-running`);
  });

  it("puts the shared workspace's key, sealed for this account and the new member", { timeout: 90_000 }, async () => {
    const put = cloud.requests.filter((request) => request.method === "PUT");
    assert.deepEqual(put.map((request) => request.url), [`/sync/e2ee/workspaces/${SHARED}/key`]);
    const sealed = cloud.sync.keys[SHARED];
    assert.match(sealed.keyId, /^[A-Za-z0-9_-]{22}$/);
    assert.deepEqual(sealed.grants.map((grant) => grant.userId), [USER, MEMBER]);
    // A held no grant of the workspace: the key is new, one grant for A and one for the member (the
    // back end's own tests open each with its recovery key; no page can have a key sealed or opened).
    assert.deepEqual(sealed.grants.map((grant) => grant.ciphertext.length), [64, 64]);
    assert.notEqual(sealed.grants[0].ephemeralPublicKey, sealed.grants[1].ephemeralPublicKey);
    assert.equal(
      (await invokeInPage(b.page, "plugin:db|seal_workspace_e2ee_key_for_recipients", { accountUserId: MEMBER, workspaceId: SHARED, recipients: [], rotate: false })).refused,
      "command plugin:db|seal_workspace_e2ee_key_for_recipients not found",
    );
  });

  it("B signs in and enrolls from A, which approves the request at the account's server", { timeout: 90_000 }, async () => {
    await openSync(b);
    await chooseAccount(b);
    await signIn(b, "Sign in");
    await openSync(b);
    await b.page.getByRole("button", { name: "Use another computer" }).click();
    const code = (await b.page.locator(".fingerprint").textContent({ timeout: 10_000 })).trim();
    await b.page.getByText("Waiting for approval.").waitFor();

    const request = a.page.getByRole("listitem").filter({ hasText: code });
    await request.waitFor({ timeout: 10_000 });
    await request.getByRole("button", { name: "Approve" }).click();
    assert.ok((await a.app.answerQuestion("Give the recovery key to another computer?")).includes(code));
    await a.page.getByText(`Approved ${code}.`).waitFor();
    assert.ok(cloud.requests.some((r) => r.method === "POST" && r.url.endsWith("/seal")), "the package went to the account's server");

    // B opens the package, consumes the request and, sync being on, joins the account's library.
    await b.page.getByText("Sync is on for this library.").waitFor({ timeout: SYNC_LIMIT_MS });
    assertConfigured(b);
    const identity = (await invokeInPage(b.page, "plugin:db|get_e2ee_identity_status", { accountUserId: USER })).resolved;
    assert.deepEqual([identity.configured, identity.keyId], [true, keyId]);
    assert.deepEqual([...cloud.sync.enrollments.values()].map((enrollment) => enrollment.status), ["consumed"]);
    // B holds the workspace's grant (A's put came with the record), and every member has the key.
    await b.page.getByText("Every member of your 1 shared workspace has its key.").waitFor();
    assert.equal(cloud.requests.filter((r) => r.method === "PUT").length, 1);
    await eventually(() => rows(b.app, `SELECT id FROM sessions WHERE id = ${sql(sessionId)}`).length === 1, "A's session on B", SYNC_LIMIT_MS);
    // In token mode B's first set-up runs a full resync before the loop runs.
    await eventually(async () => (await status(b)).running === true, "B's sync running", SYNC_LIMIT_MS);

    // A later session goes by the running loops at once with "Sync now": A's pass, then B's.
    const versionBefore = await changeLogVersion();
    const later = await newSessionInPage(a.page, a.app, "Retrospective");
    for (const run of [a, b]) await syncNow(run);
    await eventually(() => rows(b.app, `SELECT id FROM sessions WHERE id = ${sql(later)}`).length === 1, "A's later session on B", SYNC_LIMIT_MS);
    // In token mode A's pass pushed it to the relay's change records.
    if (MODE === "token") assert.ok((await changeLogVersion()) > versionBefore, "the relay's change log grew");
  });

  it("asks B to sign in again when the account's server refuses the session after its refresh", { timeout: 90_000 }, async () => {
    const refreshesBefore = cloud.requests.filter((r) => r.url === "/token" && r.json?.grant_type === "refresh_token").length;
    // B's requests alone: A's own set-up check may come in the meantime, and A stays signed in.
    const fromA = (request) => aTokens.has((request.headers.authorization ?? "").replace(/^Bearer /, ""));
    replies["/sync/config"] = { status: 401, body: {}, when: (request) => !fromA(request) };
    await openSync(b);
    const prompt = b.page.getByRole("alert").filter({ hasText: "Your account's sign-in has ended" });
    await prompt.waitFor({ timeout: SYNC_LIMIT_MS });
    assert.equal(cloud.requests.filter((r) => r.url === "/token" && r.json?.grant_type === "refresh_token").length, refreshesBefore + 1, "one refresh before giving up");
    await photograph(b.page, `${SHOTS}/sign-in-again`);
    // The loop configured before the refusal stopped with it.
    await eventually(async () => (await status(b))?.configured === false, "B's sync suspended");
    assert.equal((await status(b)).running, false);

    delete replies["/sync/config"];
    // What A makes meanwhile reaches B once B is signed in again.
    const meanwhile = await newSessionInPage(a.page, a.app, "Planning");
    await syncNow(a);

    b.sent.length = 0;
    await signIn(b, "Sign in again");
    await openSync(b);
    await b.page.getByText("Sync is on for this library.").waitFor({ timeout: SYNC_LIMIT_MS });
    assertConfigured(b);
    await eventually(async () => (await status(b)).running === true, "B's sync running again", SYNC_LIMIT_MS);
    await syncNow(b);
    await eventually(() => rows(b.app, `SELECT id FROM sessions WHERE id = ${sql(meanwhile)}`).length === 1, "A's session of the meantime on B", SYNC_LIMIT_MS);
  });

  it("stops A's sync when A signs out", { timeout: 90_000 }, async () => {
    assert.equal((await status(a)).configured, true);
    await a.page.goto(new URL("/app/settings?tab=account", a.app.origin).href);
    await a.page.getByRole("button", { name: "Sign out" }).click();
    await a.page.getByRole("button", { name: "Sign in" }).first().waitFor();
    assert.deepEqual(await status(a).then(({ configured, running }) => [configured, running]), [false, false]);
    await openSync(a);
    await a.page.getByText("Sign in to sync this library through your account.").waitFor();
  });

  it("left no console or CSP error on either page", { timeout: 90_000 }, async () => {
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
  });
});
