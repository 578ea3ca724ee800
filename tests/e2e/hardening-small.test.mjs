// Four small mends, from a hostile page against the real executable in a private home: session ingest
// refuses session ids the vault refuses and writes nothing; a notification's markup in its title and
// labels reaches a markup-reading server escaped, its body cut to its bound; the page's fetch reaches an
// IPv6 loopback server by its literal address; a model host sending an endless body gets the download
// stopped at the catalogue's size, with no file left. Then the library opens again on the same home.

import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFile, readdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { CATALOGUE, startFakeModelHost } from "./fake-model-host.mjs";
import { eventually, invokeBinding, invokeInPage, openBrowser, openConnectedPage, rows, startBrevanto, withSettings } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";
import { startSessionBusWithNotifications } from "./session-bus.mjs";

const WORKSPACE = "ws-hardening";

function envelope(sessionId) {
  const at = "2025-03-04T10:00:00.000Z";
  return {
    schema_version: 1,
    source_id: "meeting-bot",
    revision: 1,
    finalized: false,
    workspace_id: WORKSPACE,
    owner_user_id: "owner-1",
    session: { id: sessionId, title: "Hostile call", status: "ended", created_at: at, updated_at: at },
    transcripts: [{ id: "tr-1", created_at: at, updated_at: at, words: [{ id: "w-1", text: "hi", start_ms: 0, end_ms: 300 }] }],
  };
}

describe("small hardening", () => {
  let bus;
  let host;
  let v6;
  let app;
  let browser;
  let page;
  let env;

  before(async () => {
    bus = await startSessionBusWithNotifications({ markup: true });
    host = await startFakeModelHost({ endless: new Set([CATALOGUE.CorvaneLLM.path]) });
    v6 = createServer((request, response) => response.writeHead(200, { "Content-Type": "text/plain" }).end(`v6 says hi to ${request.url}`));
    await new Promise((done) => v6.listen(0, "::1", done));
    env = bus.env;
    // The IPv6 server is the user's language model server (an address of their own in settings.json).
    app = await startBrevanto(env, {
      prepareHome: withSettings({ hosts: { model_download_base: host.baseUrl }, ai: { llm_base_urls: { openai: `http://[::1]:${v6.address().port}` } } }),
    });
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await host?.close();
    await new Promise((done) => (v6 ? v6.close(done) : done()));
    await bus?.stop();
  });

  it("answers rejected for ingest session ids the vault refuses and writes nothing", async () => {
    const count = "SELECT (SELECT count(*) FROM sessions) + (SELECT count(*) FROM transcripts) AS n";
    const [counted] = rows(app, count);
    const listed = await homeListing(app.home);
    for (const id of ["../../../../etc/passwd", "7c9e6679-7425-40de-944b-e07fc1f90ae7\u0000/../x", "bot-meeting-1"]) {
      const answer = await invokeInPage(page, "plugin:db|apply_session_ingest", { workspaceId: WORKSPACE, envelope: envelope(id) });
      assert.deepEqual(answer, { resolved: "rejected" }, JSON.stringify(id));
    }
    assert.deepEqual(rows(app, count), [counted]);
    assert.deepEqual(changedEntries(listed, await homeListing(app.home)), []);
  });

  it("escapes markup in a notification's title and labels and bounds its body", async () => {
    const notification = {
      key: "hostile",
      title: "<b>Planning</b> & <a href='https://evil.example'>more</a>",
      message: "a & b " + "x".repeat(100_000),
      timeout: null,
      source: null,
      start_time: null,
      participants: null,
      event_details: null,
      action_label: "<i>Join</i>",
      action_variant: null,
      options: null,
      footer: { text: "Not you?", actionLabel: "<u>Ignore</u>", icon: null },
      icon: null,
    };
    assert.deepEqual(await invokeBinding(page, "notificationCommands", "showNotification", notification), { resolved: null });
    const shown = await eventually(() => bus.calls.find((c) => c.method === "Notify"), "the server's Notify call");
    assert.equal(shown.summary, "&lt;b&gt;Planning&lt;/b&gt; &amp; &lt;a href=&apos;https://evil.example&apos;&gt;more&lt;/a&gt;");
    assert.deepEqual(shown.actions, ["default", "Open Brevanto", "accept", "&lt;i&gt;Join&lt;/i&gt;", "footer", "&lt;u&gt;Ignore&lt;/u&gt;"]);
    assert.ok(shown.body.startsWith("a &amp; b xxx"), shown.body.slice(0, 20));
    assert.ok(shown.body.endsWith("x\u2026"));
    assert.equal(Buffer.byteLength(shown.body), 2048 + "&amp;".length - 1);
  });

  it("fetches from a server on the IPv6 loopback address by its literal", async () => {
    const url = `http://[::1]:${v6.address().port}/hello`;
    const head = await invokeInPage(page, "plugin:http|fetch", { request: { method: "GET", url, headers: [], body: null } });
    assert.equal(head.resolved?.status, 200, JSON.stringify(head));
    let text = "";
    for (;;) {
      const { resolved: piece } = await invokeInPage(page, "plugin:http|fetch_read_body", { rid: head.resolved.rid });
      text += Buffer.from(piece.chunk, "base64").toString();
      if (piece.done) break;
    }
    assert.equal(text, "v6 says hi to /hello");
  });

  it("stops a model download at the catalogue's size when the host sends without end, and keeps no file", async () => {
    const model = "CorvaneLLM";
    const listed = await homeListing(app.home);
    const values = await page.evaluate(async (model) => {
      const bridge = await import("/assets/bridge.js");
      const values = [];
      const ended = new Promise((done) => {
        const channel = new bridge.Channel((value) => {
          values.push(value);
          if (value === 100 || value === -1) done();
        });
        bridge.invoke("plugin:local-llm|download_model", { model, channel });
      });
      await ended;
      return values;
    }, model);
    assert.equal(values.at(-1), -1);
    assert.ok(host.sentBytes() >= CATALOGUE[model].size, `sent ${host.sentBytes()}`);
    await eventually(async () => (await invokeInPage(page, "plugin:local-llm|is_model_downloading", { model })).resolved === false, "the end");
    assert.deepEqual(await invokeInPage(page, "plugin:local-llm|is_model_downloaded", { model }), { resolved: false });
    const { resolved: dir } = await invokeInPage(page, "plugin:local-llm|models_dir");
    assert.deepEqual(await readdir(dir), []);
    // At most the models' folders appear; no file does.
    const changes = changedEntries(listed, await homeListing(app.home));
    assert.deepEqual(changes.filter((entry) => !entry.endsWith("/")), [], changes.join("\n"));
  });

  it("opens the library again after a restart on the same home, having logged why the download stopped", async () => {
    const { resolved: logsDir } = await invokeInPage(page, "plugin:tracing|logs_dir");
    await app.stop({ keepHome: true });  // a clean exit, the page answering, writes what is queued for app.log
    await page.close();
    const log = await readFile(join(logsDir, "app.log"), "utf8");
    assert.match(log, /ERROR model_downloader::download_task: model_download_error error="The download is larger than the expected 1107409056 bytes"/);

    app = await startBrevanto(env, { home: app.home });
    page = await openConnectedPage(browser, app);
    await page.getByRole("heading", { name: "Sessions", exact: true }).waitFor();
    assert.deepEqual(rows(app, "PRAGMA integrity_check"), [{ integrity_check: "ok" }]);
  });
});
