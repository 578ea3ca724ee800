// The todo plugin in the real executable, signed out as shipped, with settings.json's `hosts`
// pointing the cloud API at tests/e2e/fake-cloud.mjs and GitHub's API at a listener on 127.0.0.1: a
// ticket path answers "auth error: not authenticated", a path outside the grammar "invalid read
// path: x", every reminder command "unsupported platform", and neither fake sees a connection.

import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, describe, it } from "node:test";
import { startFakeCloud } from "./fake-cloud.mjs";
import { invokeInPage, startWithConnectedPage, withRemoteHosts } from "./harness.mjs";

describe("todo commands while signed out", () => {
  let cloud;
  let session;
  let github;
  let githubConnections = 0;

  before(async () => {
    cloud = await startFakeCloud();
    github = createServer((socket) => {
      githubConnections += 1;
      socket.destroy();
    });
    await new Promise((done, fail) => github.once("error", fail).listen(0, "127.0.0.1", done));
    const githubBase = `http://127.0.0.1:${github.address().port}`;
    session = await startWithConnectedPage({}, {
      prepareHome: withRemoteHosts({ cloud_api_base: cloud.baseUrl, github_api_base: githubBase }),
    });
  });

  after(async () => {
    await session?.close();
    await cloud?.stop();
    await new Promise((done) => (github ? github.close(done) : done()));
  });

  it("refuses without a session, a bad path and the reminders without reaching any server", async () => {
    const call = (command, args) => invokeInPage(session.page, `plugin:todo|${command}`, args);
    const refused = (text) => ({ refused: text, connectionError: false });
    const unauthenticated = refused("auth error: not authenticated");

    assert.deepEqual(await call("read_path", { path: "linear/c1/teams" }), unauthenticated);
    assert.deepEqual(await call("read_path", { path: "github/c1/repos/o/r", limit: 10, cursor: null }), unauthenticated);
    assert.deepEqual(await call("linear_list_tickets", { connectionId: "c1", teamId: "t1" }), unauthenticated);
    assert.deepEqual(await call("read_path", { path: "x" }), refused("invalid read path: x"));
    assert.deepEqual(await call("read_path", { path: "apple/lists" }), refused("unsupported platform"));

    const reminders = [
      ["authorization_status", {}],
      ["request_full_access", {}],
      ["list_todo_lists", {}],
      ["fetch_todos", { filter: { kind: "All" } }],
      ["create_todo", { input: { title: "Milk" } }],
      ["complete_todo", { target: { external_identifier: "x" } }],
      ["delete_todo", { target: {} }],
    ];
    for (const [command, args] of reminders) {
      assert.deepEqual(await call(command, args), refused("unsupported platform"), command);
    }

    assert.deepEqual(cloud.requests, []);
    assert.equal(githubConnections, 0);
  });
});
