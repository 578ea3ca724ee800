// The icon plugin through the real bridge: the commands answer null and change nothing on Linux, and
// the permission tables refuse the badge in every window.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { invokeInPage, startWithConnectedPage } from "./harness.mjs";

describe("application icon", () => {
  let session;

  before(async () => {
    session = await startWithConnectedPage();
  });

  after(async () => {
    await session?.close();
  });

  it("answers null to the icon commands and refuses the badge by ACL", async () => {
    const { page } = session;
    assert.deepEqual(await invokeInPage(page, "plugin:icon|set_dock_icon", { name: "dark" }), { resolved: null });
    assert.deepEqual(await invokeInPage(page, "plugin:icon|get_icon"), { resolved: null });
    assert.deepEqual(await invokeInPage(page, "plugin:icon|set_recording_indicator", { show: true }), { resolved: null });
    const badge = await invokeInPage(page, "plugin:icon|set_notification_badge", { count: 3 });
    assert.equal(badge.refused, "Command plugin:icon|set_notification_badge not allowed by ACL");
  });
});
