// A hostile page's writes against the real executable, with the user's relay (a stand-in that writes
// the account token, in several forms, into its answers): settings that are no object, and saves that
// would move the members only the user or the back end sets (sync's source with the account chosen, the
// relay's address, the hooks, the export folder); the relay's answers read through `relay_request` for
// any form of the token, and routes the sync screens never ask; temporary tables, views and triggers
// named like the library's tables (`sessions`), which the back end's own reads on that connection would
// meet; and placeholders numbered as SQLite numbers them. Each is refused, kept or answered without
// the token, and the settings file stays as the user left it.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "./harness.mjs";
import { startRelayStandIn, setUpRelayAnswered } from "./relay.mjs";

const ACCOUNT = "0f8fad5b-d9cb-469f-a165-70867728950e";
const REQUEST = "6f1c1c1e-2a4b-4c1d-9e0f-0a1b2c3d4e5f";
const NOT_JSON_REQUEST = "7a2d2d2f-3b5c-4d2e-8f10-1b2c3d4e5f60";
const TOKEN = `Relay-Token-${randomUUID()}`;
const NOT_AN_OBJECT = "The settings were not saved: they are saved as an object of sections, and these were not one.";
const OTHER_ROUTE = "Brevanto asks the relay only for its set-up record and for the enrollment requests of your computers.";
const NOT_AUTHORIZED = /not authorized/;

// The token as a relay might write it besides its exact text.
const half = Math.floor(TOKEN.length / 2);
const TOKEN_FORMS = {
  exact: TOKEN,
  "another case": TOKEN.toUpperCase(),
  base64: Buffer.from(TOKEN).toString("base64"),
  base64url: Buffer.from(TOKEN).toString("base64url"),
  "first half": TOKEN.slice(0, half),
  "second half": TOKEN.slice(half),
  "JSON-escaped": `\\u${TOKEN.charCodeAt(0).toString(16).padStart(4, "0")}${TOKEN.slice(1)}`,
};
/** The forms of the token that `text` (an answer's body as the page got it) carries, once read as JSON too. */
function tokenForms(text) {
  const decoded = text.trim() === "" ? "" : JSON.stringify(JSON.parse(text));
  return Object.entries(TOKEN_FORMS)
    .filter(([, form]) => text.includes(form) || decoded.includes(form))
    .map(([name]) => name);
}
/** JSON text of `value` whose "ESCAPED" texts are the token JSON-escaped. */
const withEscapedToken = (value) => JSON.stringify(value).replaceAll('"ESCAPED"', `"${TOKEN_FORMS["JSON-escaped"]}"`);

// The stand-in's answers: each route's members with the token in every form, in the members that carry
// it and in members no screen reads.
function relayAnswer(method, url, base) {
  const enrollment = {
    requestId: REQUEST,
    expiresAt: "2099-01-01T00:00:00Z",
    status: "pending",
    package: null,
    approvedWith: TOKEN_FORMS.base64url,
    parts: [TOKEN_FORMS["first half"], TOKEN_FORMS["second half"]],
  };
  if (method === "GET" && url === "/sync/config")
    return [200, withEscapedToken({
      mode: "replica",
      databaseId: null,
      token: TOKEN_FORMS.base64,
      workspaceId: ACCOUNT,
      workspaceProjection: null,
      workspaceKeyGrants: [],
      e2eeWitness: { endpoint: `${base}/witness/${ACCOUNT}`, accessToken: "ESCAPED", tokenAgain: TOKEN },
      note: TOKEN_FORMS["another case"],
      parts: { first: TOKEN_FORMS["first half"], second: TOKEN_FORMS["second half"] },
    })];
  if (method === "GET" && url === "/sync/e2ee/device-enrollments?status=pending")
    return [200, withEscapedToken([{ requestId: REQUEST, publicKey: "p", createdAt: "2025-01-01T00:00:00Z", expiresAt: "2099-01-01T00:00:00Z", by: "ESCAPED" }])];
  if (method === "POST" && url === "/sync/e2ee/device-enrollments") return [200, JSON.stringify(enrollment)];
  if (method === "GET" && url === `/sync/e2ee/device-enrollments/${REQUEST}`) return [200, JSON.stringify({ ...enrollment, hint: TOKEN_FORMS["another case"] })];
  if (method === "POST" && url === `/sync/e2ee/device-enrollments/${REQUEST}/consume`) return [200, JSON.stringify({ ...enrollment, status: "consumed" })];
  if (method === "GET" && url === `/sync/e2ee/device-enrollments/${NOT_JSON_REQUEST}`) return [200, `token ${TOKEN_FORMS["another case"]}`];
  if (url.startsWith("/witness/") || url.startsWith("/sync/e2ee/workspaces/")) return [200, JSON.stringify({ token: TOKEN_FORMS["another case"] })];
  return [404, JSON.stringify({ error: `unknown for ${TOKEN_FORMS.base64}` })];
}

describe("hardening: a page's writes of the settings and the library, and what it reads of the relay", () => {
  let relay;
  let app;
  let browser;
  let page;
  let settingsFile;
  let stored;
  const call = (command, args = {}) => invokeInPage(page, command, args);
  const sql = (statement, params = []) => call("plugin:db|execute", { sql: statement, params });
  const settingsText = () => readFile(settingsFile, "utf8");

  before(async () => {
    relay = await startRelayStandIn(TOKEN, relayAnswer);
    // The user's settings: hooks, a kept export folder, a theme, and sync through the account's server.
    app = await startBrevanto({}, {
      prepareHome: async (home) => {
        const dir = join(home, "data", "brevanto");
        await mkdir(dir, { recursive: true });
        await writeFile(join(dir, "settings.json"), JSON.stringify({
          hooks: { version: 0, on: {} },
          general: { export_directory: join(home, "Exports"), theme: "dark" },
          sync: { source: "account" },
        }));
      },
    });
    settingsFile = join(app.home, "data", "brevanto", "settings.json");
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    // The user's relay, set up in Settings > Sync's own step.
    assert.deepEqual(await setUpRelayAnswered(app, page, relay.baseUrl, TOKEN), {
      resolved: { address: relay.baseUrl, tokenStored: true },
    });
    assert.deepEqual(await call("plugin:db|wait_until_ready"), { resolved: null });
    stored = await settingsText();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await relay?.stop();
  });

  it("refuses settings that are no object, and the file stays as it was", async () => {
    for (const settings of [5, -1.5, true, false, null, "", "{}", [], [{ general: {} }]]) {
      const saved = await call("plugin:settings|save", { settings });
      assert.equal(saved.refused, NOT_AN_OBJECT, JSON.stringify(settings));
      assert.equal(await settingsText(), stored, JSON.stringify(settings));
    }
  });

  it("keeps the members only the user or the back end sets, whatever a save holds in their place", async () => {
    const kept = JSON.parse(stored);
    assert.equal(kept.sync.relay_url, relay.baseUrl);
    const saves = [
      // Sync back to a relay (the user's, or the page's own) while the account's server is chosen.
      { sync: { source: "relay" } },
      { sync: { source: "relay", relay_url: "http://127.0.0.1:9" } },
      { sync: null },
      { sync: 5 },
      { hooks: { version: 0, on: { beforeListeningStarted: [{ command: "/tmp/evil" }] } } },
      { hooks: null },
      { general: { export_directory: "/", theme: "light" } },
      { general: [] },
      { hosts: { cloud_api_base: "http://127.0.0.1:9" } },
    ];
    for (const settings of saves) {
      assert.deepEqual(await call("plugin:settings|save", { settings }), { resolved: null }, JSON.stringify(settings));
      const loaded = (await call("plugin:settings|load")).resolved;
      assert.deepEqual(loaded.sync, kept.sync, JSON.stringify(settings));
      assert.deepEqual(loaded.hooks, kept.hooks, JSON.stringify(settings));
      assert.equal(loaded.general.export_directory, kept.general.export_directory, JSON.stringify(settings));
      assert.equal(loaded.hosts, undefined, JSON.stringify(settings));
    }
    // The rest of a section is the page's to save.
    assert.equal((await call("plugin:settings|load")).resolved.general.theme, undefined);
    assert.deepEqual(await call("plugin:settings|save", { settings: { general: { theme: "light" } } }), { resolved: null });
    assert.deepEqual((await call("plugin:settings|load")).resolved.general, { export_directory: kept.general.export_directory, theme: "light" });
  });

  it("answers the relay's set-up record and enrollment requests without the token in any form", async () => {
    const ask = async (method, path) => {
      const answer = await call("plugin:db|relay_request", { method, path, body: method === "POST" && !path.endsWith("/consume") ? JSON.stringify({ publicKey: "p" }) : null });
      assert.ok(answer.resolved, `${method} ${path}: ${JSON.stringify(answer)}`);
      assert.deepEqual(tokenForms(answer.resolved.body), [], `${method} ${path}: ${answer.resolved.body}`);
      return answer.resolved;
    };
    // What the sync screens read is there; the token's members read empty.
    const config = await ask("GET", "/sync/config");
    assert.deepEqual(JSON.parse(config.body), {
      mode: "replica",
      databaseId: null,
      token: "",
      workspaceId: ACCOUNT,
      workspaceProjection: null,
      workspaceKeyGrants: [],
      e2eeWitness: { endpoint: `${relay.baseUrl}/witness/${ACCOUNT}`, accessToken: "" },
    });
    const pending = await ask("GET", "/sync/e2ee/device-enrollments?status=pending");
    assert.deepEqual(JSON.parse(pending.body), [{ requestId: REQUEST, publicKey: "p", createdAt: "2025-01-01T00:00:00Z", expiresAt: "2099-01-01T00:00:00Z" }]);
    for (const [method, path] of [["POST", "/sync/e2ee/device-enrollments"], ["GET", `/sync/e2ee/device-enrollments/${REQUEST}`], ["POST", `/sync/e2ee/device-enrollments/${REQUEST}/consume`]]) {
      const enrollment = await ask(method, path);
      assert.deepEqual(Object.keys(JSON.parse(enrollment.body)).sort(), ["expiresAt", "package", "requestId", "status"], `${method} ${path}`);
    }
    // A failure gives the status alone; an answer that is no JSON, a sentence.
    assert.deepEqual(await ask("GET", `/sync/e2ee/device-enrollments/${randomUUID()}`), { status: 404, body: "" });
    const notJson = await call("plugin:db|relay_request", { method: "GET", path: `/sync/e2ee/device-enrollments/${NOT_JSON_REQUEST}`, body: null });
    assert.equal(notJson.refused, "The relay's answer could not be read: it is not JSON.");

    // Routes the sync screens never ask are not sent.
    const before_ = relay.requests.length;
    for (const [method, path] of [["GET", `/witness/${ACCOUNT}`], ["POST", `/witness/${ACCOUNT}`], ["GET", `/sync/e2ee/workspaces/${ACCOUNT}/recipients`],
      ["POST", `/sync/e2ee/device-enrollments/${REQUEST}/seal`], ["POST", "/sync/config"], ["GET", "/sync/config?again=1"]])
      assert.equal((await call("plugin:db|relay_request", { method, path, body: null })).refused, OTHER_ROUTE, `${method} ${path}`);
    assert.equal((await call("plugin:db|relay_request", { method: "PUT", path: "/sync/config", body: "{}" })).refused, "The relay is asked only with GET or POST.");
    assert.equal(relay.requests.length, before_);
    assert.ok(relay.requests.every((request) => request.headers.authorization === `Bearer ${TOKEN}`));
  });

  it("refuses temporary tables, views and triggers named like the library's tables", async () => {
    const [{ n: sessions }] = (await sql("SELECT count(*) AS n FROM sessions")).resolved;
    const standIns = [
      "CREATE TEMP VIEW sessions AS SELECT 'page' AS id, 'Planted by the page' AS title",
      "CREATE TEMP TABLE sessions (id, title)",
      "CREATE TABLE temp.Sessions (id, title)",
      "CREATE TEMP TABLE sessions AS SELECT * FROM main.sessions WHERE 0",
      "CREATE VIRTUAL TABLE temp.sessions USING fts5(title)",
      "CREATE TEMP VIEW humans AS SELECT 'page' AS id",
      "CREATE TEMP TRIGGER page_trigger AFTER INSERT ON tags BEGIN DELETE FROM sessions; END",
    ];
    // Several times over, so that every connection of the pool meets them.
    for (let round = 0; round < 6; round += 1) {
      for (const statement of standIns) {
        const outcome = await sql(statement);
        assert.match(String(outcome.refused), NOT_AUTHORIZED, `${statement}: ${JSON.stringify(outcome)}`);
      }
      const transaction = await call("plugin:db|execute_transaction", { statements: [{ sql: standIns[0], params: [] }] });
      assert.match(String(transaction.refused), NOT_AUTHORIZED, JSON.stringify(transaction));
      // A temporary table of the page's own name stays the page's to make.
      assert.ok(!("refused" in (await sql("CREATE TEMP TABLE IF NOT EXISTS page_scratch (id, title)"))));
      assert.deepEqual((await sql("SELECT count(*) AS n FROM sessions")).resolved, [{ n: sessions }]);
    }
  });

  it("binds a bare placeholder after a numbered one to the number SQLite gives it", async () => {
    assert.deepEqual(await sql("SELECT ?2 AS a, ? AS b", [10, 20, 30]), { resolved: [{ a: 20, b: 30 }] });
    assert.deepEqual(await sql("SELECT ? AS a, ?3 AS b, ? AS c", [10, 20, 30, 40]), { resolved: [{ a: 10, b: 30, c: 40 }] });
  });
});
