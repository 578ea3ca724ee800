// Usage analytics with a key: brevanto-analytics-key (the program built with a test analytics key),
// its settings.json `hosts` pointing `analytics_capture_url` at a recorder on 127.0.0.1. Events from
// the page and the app arrive with the key only in the Authorization header and without the device's
// raw id, a user id, an e-mail address, a path or a URL; once "Share usage data" is off, nothing more
// arrives.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startRecordingServer } from "./fake-rest.mjs";
import { eventually, invokeInPage, startWithConnectedPage, withRemoteHosts } from "./harness.mjs";

const NOTE_ID = "0190f4c2-7d3a-7b6e-9a51-3c2f8e4d1a77";
const USER_ID = "user-4b1f9e";
const EMAIL = "ada@example.com";
const PATH = "/home/ada/notes/plan.md";
const URL_TEXT = "https://meet.example.com/abc-defg-hij";

describe("usage analytics with a key", () => {
  let recorder;
  let session;
  const bodies = [];

  before(async () => {
    recorder = await startRecordingServer((request, record, body, reply) => {
      bodies.push(body.toString("utf8"));
      reply.json(200, {});
    });
    session = await startWithConnectedPage({}, { prepareHome: withRemoteHosts({ analytics_capture_url: `${recorder.baseUrl}/capture/` }) });
  });

  after(async () => {
    await session?.close();
    await recorder?.stop();
  });

  it("delivers pseudonymous events and none once the switch is off", async () => {
    const { page, app } = session;
    const call = (command, args) => invokeInPage(page, command, args);
    const { resolved: fingerprint } = await call("plugin:misc|get_fingerprint");
    assert.ok(fingerprint);

    const payload = { event: "note_shared", tab: "general", count: 3, note_id: NOTE_ID, ref: NOTE_ID, email: EMAIL,
      shared_with: EMAIL, path: PATH, where: PATH, url: URL_TEXT };
    assert.deepEqual(await call("plugin:analytics|event", { payload }), { resolved: null });
    assert.deepEqual(await call("plugin:analytics|identify", { userId: USER_ID, payload: { email: EMAIL, user_id: USER_ID, set: { plan: "pro", contact_email: EMAIL } } }), { resolved: null });
    // The page's events and the window manager's "show_main_window" from the launch.
    const arrived = (name) => bodies.some((body) => JSON.parse(body).event === name);
    await eventually(() => ["note_shared", "$identify", "show_main_window"].every(arrived), "the three events");

    const events = bodies.map((body) => JSON.parse(body));
    const shared = events.find((event) => event.event === "note_shared");
    assert.equal(shared.properties.tab, "general");
    assert.equal(shared.properties.count, 3);
    for (const event of events) assert.match(event.distinct_id, /^anon_[0-9a-f]{64}$/);
    const key = recorder.requests[0].headers.authorization.replace(/^Bearer /, "");
    assert.ok(key.length > 0);
    for (const request of recorder.requests) {
      assert.equal(request.url, "/capture/");
      assert.equal(request.headers.authorization, `Bearer ${key}`);
    }
    for (const body of bodies)
      for (const secret of [fingerprint, USER_ID, NOTE_ID, EMAIL, PATH, URL_TEXT, app.home, key, "https://", "http://"])
        assert.ok(!body.includes(secret), `${secret} in ${body}`);

    await page.goto(`${app.origin}/app/settings`);
    await page.locator('.status[data-state="connected"]').waitFor();
    await page.getByRole("switch", { name: "Share usage data" }).click();
    await page.getByText("Usage data is no longer shared.").waitFor();
    assert.deepEqual(await call("plugin:analytics|is_disabled"), { resolved: true });
    // Sending is decided when an event is taken, so once these calls answer nothing of theirs is on its way.
    const delivered = recorder.requests.length;
    assert.deepEqual(await call("plugin:analytics|event_fire_and_forget", { payload: { event: "after_off" } }), { resolved: null });
    assert.deepEqual(await call("plugin:analytics|event", { payload: { event: "after_off" } }), { resolved: null });
    assert.deepEqual(await call("plugin:analytics|identify", { userId: USER_ID, payload: {} }), { resolved: null });
    assert.deepEqual(await call("plugin:analytics|set_properties", { payload: { set: { plan: "pro" } } }), { resolved: null });
    assert.equal(recorder.requests.length, delivered);

    const { resolved: logsDir } = await call("plugin:tracing|logs_dir");
    app.child.kill("SIGTERM");
    assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr.join(""));
    const log = await readFile(join(logsDir, "app.log"), "utf8");
    assert.ok(!log.includes(key), "the key in app.log");
    assert.equal(recorder.requests.length, delivered);
  });
});
