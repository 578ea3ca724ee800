// The sign-in store through the real executable: a session kept by set_item survives a restart in the
// protected auth.dpapi (0600, the token nowhere in plain text under the home), a legacy "auth" member of
// store.json is moved at launch, and "--onboarding true" signs the user out. Signed in, a calendar
// command carries the token to the cloud API that settings.json's `hosts` names, and `service_bases`
// answers those hosts.

import assert from "node:assert/strict";
import { mkdir, readFile, stat, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { startFakeCloud } from "./fake-cloud.mjs";
import { foundIn, invokeConfirmed, invokeInPage, openBrowser, openConnectedPage, startBrevanto, startWithConnectedPage, withRemoteHosts } from "./harness.mjs";

const IDENTIFIER = "ai.theosme.brevanto.stable";
const KEY = "sb-auth-auth-token";
// Plain words, so that no redaction rule would hide a leak from the search below.
const TOKEN = "access-token-amber-falcon-seventeen";
const SESSION = JSON.stringify({
  access_token: TOKEN,
  refresh_token: "refresh-quiet-heron",
  token_type: "bearer",
  expires_in: 3600,
  user: { id: "user-1", email: "ada@example.com", user_metadata: { full_name: "Ada L", avatar_url: "https://a.example/p.png" } },
});
const ACCOUNT = { userId: "user-1", email: "ada@example.com", fullName: "Ada L", avatarUrl: "https://a.example/p.png" };
// No Secret Service: the key goes to the private-file store under the data directory.
const ENV = { DBUS_SESSION_BUS_ADDRESS: "" };

describe("sign-in store", () => {
  let browser;
  let app;

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  const start = async (options) => {
    app = await startBrevanto(ENV, options);
    return openConnectedPage(browser, app);
  };

  it("keeps the session across a restart in the protected file and signs out on onboarding", async () => {
    browser = await openBrowser();
    let page = await start();
    assert.deepEqual(await invokeInPage(page, "plugin:auth|get_account_info"), { resolved: null });
    assert.deepEqual(await invokeConfirmed(page, app, "plugin:auth|set_item", { key: KEY, value: SESSION }, "Sign in to another account?"), { resolved: null });
    assert.deepEqual(await invokeInPage(page, "plugin:auth|get_account_info"), { resolved: ACCOUNT });

    const home = app.home;
    await app.stop({ keepHome: true });
    page = await start({ home });
    assert.deepEqual(await invokeInPage(page, "plugin:auth|get_account_info"), { resolved: ACCOUNT });
    assert.deepEqual(await invokeInPage(page, "plugin:auth|get_item", { key: KEY }), { resolved: SESSION });

    const dpapi = join(home, "data", IDENTIFIER, "auth.dpapi");
    assert.equal((await stat(dpapi)).mode & 0o777, 0o600);
    assert.match(await readFile(dpapi, "utf8"), /^corvane-auth-dpapi-v1:[A-Za-z0-9+/]+=*$/);
    assert.equal(foundIn(home, TOKEN), "");

    await app.stop({ keepHome: true });
    page = await start({ home, args: ["--onboarding", "true"] });
    assert.deepEqual(await invokeInPage(page, "plugin:auth|get_item", { key: KEY }), { resolved: null });
    await assert.rejects(stat(dpapi), { code: "ENOENT" });
    await app.stop();
    app = null;
  });

  it("moves a legacy store.json member into the protected file at launch", async () => {
    const page = await start({
      prepareHome: async (home) => {
        const base = join(home, "data", "brevanto");
        await mkdir(base, { recursive: true });
        const store = { auth: JSON.stringify({ [KEY]: SESSION }), desktop: JSON.stringify({ kept: true }) };
        await writeFile(join(base, "store.json"), JSON.stringify(store));
      },
    });
    assert.deepEqual(await invokeInPage(page, "plugin:auth|get_account_info"), { resolved: ACCOUNT });
    const store = JSON.parse(await readFile(join(app.home, "data", "brevanto", "store.json"), "utf8"));
    assert.equal("auth" in store, false);
    // The desktop scope keeps what it held; the harness's start adds that onboarding is done.
    assert.deepEqual(JSON.parse(store.desktop), { kept: true, OnboardingNeeded2: false });
    assert.equal((await stat(join(app.home, "data", IDENTIFIER, "auth.dpapi"))).mode & 0o777, 0o600);
    assert.equal(foundIn(app.home, TOKEN), "");
  });
});

describe("signed in, with the profile's hosts", () => {
  let cloud;
  let session;

  after(async () => {
    await session?.close();
    await cloud?.stop();
  });

  it("sends the token to the named cloud API and answers the service bases", async () => {
    cloud = await startFakeCloud();
    const hosts = { cloud_api_base: cloud.baseUrl, sign_in_base: "http://127.0.0.1:9/sign-in/" };
    session = await startWithConnectedPage(ENV, { prepareHome: withRemoteHosts(hosts) });
    const call = (command, args) => invokeInPage(session.page, command, args);

    assert.deepEqual(await call("plugin:auth|service_bases"), { resolved: hosts });
    assert.deepEqual(await call("plugin:calendar|list_connection_ids"), { resolved: [] });
    assert.deepEqual(cloud.requests, []);

    assert.deepEqual(await invokeConfirmed(session.page, session.app, "plugin:auth|set_item", { key: KEY, value: SESSION }, "Sign in to another account?"), { resolved: null });
    assert.deepEqual(await call("plugin:calendar|list_connection_ids"), {
      resolved: [{ provider: "google", connection_ids: ["g1"] }, { provider: "outlook", connection_ids: [] }],
    });
    assert.deepEqual(cloud.requests.map((request) => [request.method, request.url, request.headers.authorization]),
      [["GET", "/nango/connections", `Bearer ${TOKEN}`]]);
  });
});
