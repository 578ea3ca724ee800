// The script evaluation plugin is registered in the real executable, and no page reaches it: the
// main window's own page is refused "plugin:js|eval" by the bridge's permission tables, through the
// command bindings as the front end would call it and with arguments of any shape. Nothing of the
// private home changes, and the page's other commands still answer.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { invokeBinding, invokeInPage, startWithConnectedPage } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";

describe("the script evaluation plugin is granted to no window", () => {
  let session;

  before(async () => {
    session = await startWithConnectedPage();
    assert.deepEqual(await invokeInPage(session.page, "plugin:db|wait_until_ready"), { resolved: null });
  });

  after(async () => {
    await session?.close();
  });

  it("refuses the main window's eval, whatever its code, and changes nothing", async () => {
    const before = await homeListing(session.app.home);
    const refused = { refused: "Command plugin:js|eval not allowed by ACL", connectionError: false };
    for (const args of [{ code: "1 + 1" }, { code: "for (;;) {}" }, { code: "const a = []; for (;;) a.push(new ArrayBuffer(1 << 20))" }, {}]) {
      assert.deepEqual(await invokeInPage(session.page, "plugin:js|eval", args), refused, JSON.stringify(args));
    }
    assert.deepEqual(await invokeBinding(session.page, "jsCommands", "eval", "1 + 1"), {
      refused: "Command plugin:js|eval not allowed by ACL",
    });
    assert.deepEqual(await invokeInPage(session.page, "plugin:db|wait_until_ready"), { resolved: null });
    assert.deepEqual(changedEntries(before, await homeListing(session.app.home)), []);
  });
});
