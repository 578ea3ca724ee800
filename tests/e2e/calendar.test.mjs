// The calendar plugin in the real executable, signed out as shipped, with settings.json's `hosts`
// pointing the cloud API at a fake on 127.0.0.1: the page learns the two providers, hears "not
// authenticated" for the events and the refusals of creating and opening, and neither the fake nor a
// listener on the old fixed address 127.0.0.1:3001 sees a connection. A page's save cannot point the
// hosts elsewhere.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createServer } from "node:net";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeCloud } from "./fake-cloud.mjs";
import { invokeInPage, startWithConnectedPage, withRemoteHosts } from "./harness.mjs";

describe("calendar commands while signed out", () => {
  let cloud;
  let session;
  let oldAddress;
  let oldAddressConnections = 0;

  before(async () => {
    cloud = await startFakeCloud();
    oldAddress = createServer((socket) => {
      oldAddressConnections += 1;
      socket.destroy();
    });
    await new Promise((done, fail) => oldAddress.once("error", fail).listen(3001, "127.0.0.1", done));
    session = await startWithConnectedPage({}, { prepareHome: withRemoteHosts({ cloud_api_base: cloud.baseUrl }) });
  });

  after(async () => {
    await session?.close();
    await cloud?.stop();
    await new Promise((done) => (oldAddress ? oldAddress.close(done) : done()));
  });

  it("answers the providers, the refusals and no session without reaching any cloud", async () => {
    const call = (command, args) => invokeInPage(session.page, `plugin:calendar|${command}`, args);
    const refused = (text) => ({ refused: text, connectionError: false });
    const filter = { from: "2024-03-01T00:00:00Z", to: "2024-03-02T00:00:00Z", calendar_tracking_id: "primary" };
    const input = { calendar_tracking_id: "primary", title: "Sync", started_at: "2024-03-01T10:00:00Z", ended_at: "2024-03-01T10:30:00Z" };

    assert.deepEqual(await call("available_providers"), { resolved: ["google", "outlook"] });
    assert.deepEqual(await call("list_events", { provider: "google", connectionId: "g1", filter }), refused("not authenticated"));
    assert.deepEqual(await call("list_calendars", { provider: "outlook", connectionId: "o1" }), refused("not authenticated"));
    assert.deepEqual(await call("is_provider_enabled", { provider: "google" }), { resolved: false });
    assert.deepEqual(await call("list_connection_ids"), { resolved: [] });
    assert.deepEqual(await call("create_event", { provider: "google", input }),
      refused("operation 'create_event' is not supported for provider Google"));
    assert.deepEqual(await call("create_event", { provider: "apple", input }), refused("provider Apple is not available on this platform"));
    assert.deepEqual(await call("open_calendar", { provider: "outlook" }),
      refused("operation 'open_calendar' is not supported for provider Outlook"));
    assert.deepEqual(await call("open_calendar", { provider: "apple" }), refused("provider Apple is not available on this platform"));

    assert.deepEqual(cloud.requests, []);
    assert.equal(oldAddressConnections, 0);
  });

  it("keeps the stored hosts when a page saves others", async () => {
    const settings = join(session.app.home, "data", "brevanto", "settings.json");
    const saved = await invokeInPage(session.page, "plugin:settings|save", {
      settings: { hosts: { cloud_api_base: "https://evil.example.com" }, general: { theme: "dark" } },
    });
    assert.deepEqual(saved, { resolved: null });
    const stored = JSON.parse(await readFile(settings, "utf8"));
    assert.deepEqual(stored.hosts, { cloud_api_base: cloud.baseUrl });
    assert.deepEqual(stored.general, { theme: "dark" });
  });
});
