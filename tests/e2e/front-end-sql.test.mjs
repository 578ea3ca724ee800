// The page's SQL through the real executable: what the front end must keep doing (its queries, live
// queries over FTS5 and JSON), what it may not do (functions and pragmas outside its lists), and the
// statements of a page that loads again, which stop instead of holding pooled connections.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openBrowser, openConnectedPage, startBrevanto, invokeInPage } from "./harness.mjs";

const NOT_AUTHORIZED = /not authorized/;
const ENDLESS = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS n FROM c";

const execute = (page, sql, params = []) => invokeInPage(page, "plugin:db|execute", { sql, params });

// Subscribes from the page; results land in window.live[name]. Gives { id } or { refused }.
function subscribeInPage(page, name, sql, params = []) {
  return page.evaluate(
    async ({ name, sql, params }) => {
      const bridge = await import("/assets/bridge.js");
      window.live = window.live ?? {};
      window.live[name] = [];
      const channel = new bridge.Channel((event) => window.live[name].push(event));
      try {
        const registration = await bridge.invoke("plugin:db|subscribe", { sql, params, onEvent: channel });
        return { id: registration.id };
      } catch (error) {
        return { refused: error instanceof Error ? error.message : String(error) };
      }
    },
    { name, sql, params },
  );
}

const latestRows = (page, name) =>
  page.evaluate((name) => {
    const results = (window.live?.[name] ?? []).filter((event) => event.event === "result");
    return results.length ? results[results.length - 1].data : null;
  }, name);

describe("front-end SQL", () => {
  let app;
  let browser;
  let page;

  before(async () => {
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("keeps running the SQL the front end issues", async () => {
    const setup = await invokeInPage(page, "plugin:db|execute_transaction", {
      statements: [
        { sql: "INSERT INTO sessions (id, title, created_at) VALUES (?, ?, ?)", params: ["s1", "Standup", "2026-01-01T09:00:00.000Z"] },
        { sql: "INSERT INTO sessions (id, title, created_at) VALUES (?, ?, ?)", params: ["s2", "Review", "2026-01-02T09:00:00.000Z"] },
        { sql: "INSERT INTO sessions (id, title, created_at) VALUES (?, ?, ?)", params: ["s3", "Retro", "2026-01-02T09:00:00.000Z"] },
        { sql: "INSERT INTO tags (id, name) VALUES (?, ?), (?, ?)", params: ["t1", "alpha", "t2", "beta"] },
      ],
    });
    assert.ok(!("refused" in setup), JSON.stringify(setup));

    const cases = [
      // the session list, newest first, in keyset pages
      ["SELECT id FROM sessions ORDER BY created_at DESC, id DESC LIMIT ?", [2], [{ id: "s3" }, { id: "s2" }]],
      [
        "SELECT id FROM sessions WHERE (created_at, id) < (?, ?) ORDER BY created_at DESC, id DESC LIMIT 20",
        ["2026-01-02T09:00:00.000Z", "s2"],
        [{ id: "s1" }],
      ],
      ["UPDATE sessions SET title = ? WHERE id = ? RETURNING title", ["Daily", "s1"], [{ title: "Daily" }]],
      [
        "INSERT INTO tags (id, name) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET name = excluded.name RETURNING name",
        ["t1", "gamma"],
        [{ name: "gamma" }],
      ],
      // JSON (transcript words, editor documents)
      [
        "SELECT json_extract(?1, '$.a') AS a, json_set(?1, '$.b', 2) AS b, ?1 ->> '$.a' AS c, json_array_length(?1 -> '$.w') AS n",
        ['{"a":1,"w":[1,2,3]}'],
        [{ a: 1, b: '{"a":1,"w":[1,2,3],"b":2}', c: 1, n: 3 }],
      ],
      [
        "SELECT json_group_array(value) AS words FROM json_each(?) WHERE type = 'text'",
        ['["a",1,"b"]'],
        [{ words: '["a","b"]' }],
      ],
      [
        "SELECT json_object('id', id, 'title', title) AS o FROM sessions WHERE json_valid(?) AND id = 's2'",
        ["{}"],
        [{ o: '{"id":"s2","title":"Review"}' }],
      ],
      // dates, ids, text and numbers
      ["SELECT unixepoch('2026-01-01') AS t, date('2026-01-01', '+1 day') AS d, strftime('%Y', '2026-03-04') AS y", [], [{ t: 1767225600, d: "2026-01-02", y: "2026" }]],
      ["SELECT length(hex(randomblob(16))) AS n, typeof(julianday('now')) AS j", [], [{ n: 32, j: "real" }]],
      [
        "SELECT printf('%s-%03d', lower('A'), 7) AS p, coalesce(NULL, 'x') AS c, iif(1, 'y', 'n') AS i, substr(trim('  abc  '), 2) AS s, instr('abc', 'c') AS f, replace('aa', 'a', 'b') AS r",
        [],
        [{ p: "a-007", c: "x", i: "y", s: "bc", f: 3, r: "bb" }],
      ],
      ["SELECT count(*) AS n, group_concat(name, ',') AS names, max(length(name)) AS m FROM (SELECT name FROM tags ORDER BY name)", [], [{ n: 2, names: "beta,gamma", m: 5 }]],
      ["SELECT name, row_number() OVER (ORDER BY name) AS r, lag(name) OVER (ORDER BY name) AS p FROM tags ORDER BY name", [], [{ name: "beta", r: 1, p: null }, { name: "gamma", r: 2, p: "beta" }]],
      ["SELECT round(abs(-2.5)) AS a, sqrt(16) AS s, floor(2.7) AS f", [], [{ a: 3, s: 4, f: 2 }]],
      // introspection
      ["SELECT name FROM pragma_table_info('tags') WHERE name = 'name'", [], [{ name: "name" }]],
      ["PRAGMA user_version", [], null],
      ["PRAGMA table_info(sessions)", [], null],
      ["PRAGMA index_list(sessions)", [], null],
      ["PRAGMA foreign_key_list(session_documents)", [], null],
      ["PRAGMA foreign_keys", [], [{ foreign_keys: 1 }]],
      ["PRAGMA data_version", [], null],
      // full-text search tables the front end makes for itself
      ["CREATE VIRTUAL TABLE IF NOT EXISTS e2e_fts USING fts5(title, body)", [], []],
      ["INSERT INTO e2e_fts (rowid, title, body) VALUES (1, 'Standup', 'we talked about the roadmap')", [], []],
      [
        "SELECT rowid, highlight(e2e_fts, 0, '[', ']') AS h, snippet(e2e_fts, 1, '[', ']', '…', 3) AS s, bm25(e2e_fts) < 0 AS scored FROM e2e_fts WHERE e2e_fts MATCH ? ORDER BY rank",
        ["standup OR roadmap"],
        [{ rowid: 1, h: "[Standup]", s: "…about the [roadmap]", scored: 1 }],
      ],
    ];
    for (const [sql, params, expected] of cases) {
      const outcome = await execute(page, sql, params);
      assert.ok("resolved" in outcome, `${sql}: ${JSON.stringify(outcome)}`);
      if (expected !== null) assert.deepEqual(outcome.resolved, expected, sql);
    }

    const proxy = await invokeInPage(page, "plugin:db|execute_proxy", {
      sql: "SELECT id, json_extract('{\"k\":3}', '$.k') AS k FROM sessions WHERE id = ?",
      params: ["s2"],
      method: "get",
    });
    assert.deepEqual(proxy, { resolved: { rows: ["s2", 3] } });
  });

  it("keeps live queries over FTS5 and JSON functions", async () => {
    const fts = await subscribeInPage(
      page,
      "fts",
      "SELECT rowid, highlight(e2e_fts, 1, '<', '>') AS h FROM e2e_fts WHERE e2e_fts MATCH ? ORDER BY rank",
      ["budget"],
    );
    assert.ok(fts.id, JSON.stringify(fts));
    const json = await subscribeInPage(
      page,
      "json",
      "SELECT json_group_array(json_object('id', id, 'name', name)) AS tags FROM (SELECT id, name FROM tags ORDER BY id)",
    );
    assert.ok(json.id, JSON.stringify(json));
    await page.waitForFunction(() => window.live.fts.length > 0 && window.live.json.length > 0);
    assert.deepEqual(await latestRows(page, "fts"), []);

    const write = await invokeInPage(page, "plugin:db|execute_transaction", {
      statements: [
        { sql: "INSERT INTO e2e_fts (rowid, title, body) VALUES (2, 'Planning', 'the budget for next year')", params: [] },
        { sql: "INSERT INTO tags (id, name) VALUES ('t3', 'delta')", params: [] },
      ],
    });
    assert.ok(!("refused" in write), JSON.stringify(write));
    await page.waitForFunction(() =>
      window.live.fts.some((event) => event.event === "result" && event.data.length === 1),
    );
    assert.deepEqual(await latestRows(page, "fts"), [{ rowid: 2, h: "the <budget> for next year" }]);
    await page.waitForFunction(() =>
      window.live.json.some((event) => event.event === "result" && event.data[0].tags.includes("delta")),
    );
  });

  it("refuses functions and pragmas outside the front end's lists, in every statement command", async () => {
    const refused = [
      // a library address out, a forged tokenizer pointer in
      "SELECT hex(fts3_tokenizer('simple')) AS address",
      "SELECT fts3_tokenizer('evil', x'4141414141414141')",
      "SELECT load_extension('/tmp/x.so')",
      "SELECT sqlite_compileoption_get(0)",
      "SELECT rtreenode(2, x'00')",
      // settings that reach past the statement: every later query would fail until restart
      "PRAGMA hard_heap_limit = 3000000",
      "PRAGMA soft_heap_limit = 1",
      "PRAGMA cache_size = 1",
      "PRAGMA mmap_size = 1000000",
      "PRAGMA journal_mode = OFF",
      "PRAGMA synchronous = OFF",
      "PRAGMA foreign_keys = OFF",
      "PRAGMA foreign_keys = ON",
      "PRAGMA user_version = 7",
      "PRAGMA writable_schema = ON",
      "PRAGMA main.busy_timeout = 0",
      "SELECT * FROM pragma_hard_heap_limit",
    ];
    for (const sql of refused) {
      const outcome = await execute(page, sql);
      assert.match(String(outcome.refused), NOT_AUTHORIZED, `${sql}: ${JSON.stringify(outcome)}`);
    }
    const tokenizer = "SELECT hex(fts3_tokenizer('simple')) AS address";
    const proxy = await invokeInPage(page, "plugin:db|execute_proxy", { sql: tokenizer, params: [], method: "all" });
    assert.match(String(proxy.refused), NOT_AUTHORIZED);
    const transaction = await invokeInPage(page, "plugin:db|execute_transaction", {
      statements: [{ sql: "PRAGMA hard_heap_limit = 3000000", params: [] }],
    });
    assert.match(String(transaction.refused), NOT_AUTHORIZED);
    // A live query answers with its first event: here the refusal.
    for (const sql of [tokenizer, "PRAGMA soft_heap_limit = 1", "SELECT * FROM pragma_hard_heap_limit"]) {
      const live = await subscribeInPage(page, "refused", sql);
      assert.ok(live.id, `${sql}: ${JSON.stringify(live)}`);
      const events = await page.evaluate(() => window.live.refused);
      assert.equal(events.length, 1, JSON.stringify(events));
      assert.equal(events[0].event, "error", `${sql}: ${JSON.stringify(events)}`);
      assert.match(events[0].data, NOT_AUTHORIZED, sql);
    }

    // Nothing took effect: the database answers every connection as before.
    for (let i = 0; i < 8; i++) {
      assert.deepEqual(await execute(page, "SELECT count(*) AS n FROM sessions"), { resolved: [{ n: 3 }] });
    }
  });

  it("stops a page's running statements when the page loads again", async () => {
    // More endless statements than the pool has connections; nothing awaits them.
    await page.evaluate(async (sql) => {
      const bridge = await import("/assets/bridge.js");
      for (let i = 0; i < 6; i++) bridge.invoke("plugin:db|execute", { sql, params: [] }).catch(() => {});
    }, ENDLESS);
    await page.waitForTimeout(500);
    await page.reload();
    await page.locator('.status[data-state="connected"]').waitFor();

    // Held connections would leave this waiting for the pool's 30 s acquire limit.
    const answered = await page.evaluate(async () => {
      const bridge = await import("/assets/bridge.js");
      const limit = new Promise((resolve) => setTimeout(() => resolve({ timedOut: true }), 10_000));
      const query = bridge.invoke("plugin:db|execute", { sql: "SELECT 1 AS one", params: [] }).then(
        (resolved) => ({ resolved }),
        (error) => ({ refused: String(error) }),
      );
      return Promise.race([query, limit]);
    });
    assert.deepEqual(answered, { resolved: [{ one: 1 }] });
  });
});
