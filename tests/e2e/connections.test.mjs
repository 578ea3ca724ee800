// Connections in Settings > Calendars and Settings > Tasks against tests/e2e/fake-cloud.mjs, named in
// the profile's settings.json `hosts`, while signed in: each integration's state from the connection
// list; "Connect Outlook" shows the instruction view and hands the connection page to the opener (a fake
// `xdg-open`), which a second Chromium page follows to the loopback callback server as the user's
// browser would; the window comes back with Outlook connected. A callback with another status says so.

import assert from "node:assert/strict";
import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeCloud } from "./fake-cloud.mjs";
import { closeCallbackTab, eventually, invokeConfirmed, invokeInPage, photograph, screenshotPath, startWithConnectedPage, watchErrors, withRemoteHosts } from "./harness.mjs";

describe("connections", () => {
  let cloud;
  let fakeDir;
  let session;
  let page;
  const errors = [];
  const opened = () => readFile(join(fakeDir, "opened.log"), "utf8").then((text) => text.split("\n").filter(Boolean), () => []);
  const statusOf = (name) => page.getByLabel(`${name} status`);

  before(async () => {
    cloud = await startFakeCloud({}, {
      refreshTokens: ["r1"],
      connections: [
        { connection_id: "g1", integration_id: "google-calendar" },
        { connection_id: "gh1", integration_id: "github" },
        { connection_id: "ln1", integration_id: "linear" },
      ],
    });
    fakeDir = await mkdtemp(join(tmpdir(), "brevanto-e2e-connections-"));
    const fake = join(fakeDir, "xdg-open");
    await writeFile(fake, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(fakeDir, "opened.log")}'\n`);
    await chmod(fake, 0o755);
    session = await startWithConnectedPage(
      { PATH: `${fakeDir}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: "" },
      { prepareHome: withRemoteHosts({ cloud_api_base: cloud.baseUrl, sign_in_base: cloud.baseUrl }) },
    );
    page = session.page;
    watchErrors(page, errors);
    const record = { access_token: "access-connections", refresh_token: "r1", token_type: "bearer", user: { id: "user-1", email: "ada@example.com" } };
    assert.deepEqual(await invokeConfirmed(page, session.app, "plugin:auth|set_item", { key: "sb-127-auth-token", value: JSON.stringify(record) }, "Sign in to another account?"), { resolved: null });
    await page.reload();
    await page.locator('.status[data-state="connected"]').waitFor();
  });

  after(async () => {
    await session?.close();
    await cloud?.stop();
    if (fakeDir) await rm(fakeDir, { recursive: true, force: true });
  });

  const tab = async (name) => {
    await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Settings" }).click();
    await page.getByRole("tab", { name }).click();
  };

  it("shows the connected calendars and connects Outlook through the browser", async () => {
    await tab("Calendars");
    await statusOf("Google Calendar").filter({ hasText: "Connected" }).waitFor();
    assert.equal(await statusOf("Outlook").textContent(), "Not connected");
    await photograph(page, "connections/calendars");
    const listed = cloud.requests.filter((request) => request.url === "/nango/connections");
    assert.ok(listed.length > 0 && listed.every((request) => request.headers.authorization === "Bearer access-connections"));

    await page.getByRole("button", { name: "Connect Outlook" }).click();
    await page.getByRole("heading", { name: "Connect in your browser" }).waitFor();
    await eventually(async () => (await opened()).length === 1, "the connection page handed to xdg-open");
    const connectPage = new URL((await opened())[0]);
    assert.equal(connectPage.pathname, "/integrations/outlook/connect");
    await page.setViewportSize({ width: 340, height: 500 });
    await page.screenshot({ path: await screenshotPath("connections/instruction.png") });
    await page.setViewportSize({ width: 1280, height: 800 });

    const browserTab = await page.context().newPage();
    await browserTab.goto(connectPage.toString(), { waitUntil: "commit" });
    await eventually(() => new URL(browserTab.url()).hostname === "127.0.0.1" && new URL(browserTab.url()).pathname === "/integration/callback", "the browser at the callback server");
    await closeCallbackTab(browserTab);

    await statusOf("Outlook").filter({ hasText: "Connected" }).waitFor();
    assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, "/app/settings?tab=calendars");
    assert.deepEqual((await invokeInPage(page, "plugin:calendar|list_connection_ids")).resolved.find((entry) => entry.provider === "outlook"), {
      provider: "outlook",
      connection_ids: ["outlook-4"],
    });
  });

  it("lists the GitHub and Linear connections in Tasks", async () => {
    await tab("Tasks");
    await statusOf("GitHub").filter({ hasText: "Connected" }).waitFor();
    assert.equal(await statusOf("Linear").textContent(), "Connected");
    await photograph(page, "connections/tasks");
  });

  it("refreshes the session once when the cloud API answers 401, and the listing succeeds", async () => {
    // The session's access token expires at the fake; its refresh token still counts.
    await tab("Calendars");
    const before = cloud.requests.length;
    cloud.expire("access-connections");
    await tab("Tasks");
    await eventually(() => cloud.sessions.length === 1, "the refreshed session");
    await statusOf("GitHub").filter({ hasText: "Connected" }).waitFor();
    const requestsSince = () => cloud.requests.slice(before).map((request) => [request.method, request.url, request.headers.authorization ?? ""]);
    const refreshAt = requestsSince().findIndex(([method, url]) => method === "POST" && url === "/token");
    assert.ok(refreshAt > 0, "a refresh after the 401");
    // The listing shown may be the one from before the expiry, and a listing sent while the refresh was
    // under way still carries the old token (it is answered 401 and waits for the same refresh): the
    // listing asked with the refreshed token is waited for.
    const refreshed = `Bearer ${cloud.sessions[0].access_token}`;
    const retried = await eventually(
      () => requestsSince().slice(refreshAt + 1).find(([, url, bearer]) => url === "/nango/connections" && bearer === refreshed),
      "the listing asked again with the refreshed token",
    );
    assert.deepEqual(retried, ["GET", "/nango/connections", refreshed]);
    assert.equal(cloud.requests.filter((request) => request.url === "/token").length, 1);
    const stored = JSON.parse((await invokeInPage(page, "plugin:auth|get_item", { key: "sb-127-auth-token" })).resolved);
    assert.deepEqual(stored, cloud.sessions[0]);
    await page.getByRole("tab", { name: "Account" }).click();
    await page.getByText("ada@example.com").waitFor();
  });

  it("tells a connection that did not finish", async () => {
    await tab("Calendars");
    const second = await session.app.launchAgain(["corvane://integration/callback?integration_id=google-calendar&status=cancelled"]);
    assert.equal(second.code, 0);
    await page.getByText("Connecting Google Calendar did not finish (cancelled).").waitFor();
    assert.deepEqual(errors, []);
  });
});
