// Sound effects through the bridge: commands resolve null whether or not a sound can be heard; a
// sound name the plugin does not know is refused before anything plays.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { invokeInPage, startWithConnectedPage } from "./harness.mjs";

describe("sound effects", () => {
  let session;
  let page;

  before(async () => {
    session = await startWithConnectedPage();
    page = session.page;
  });

  after(async () => {
    await session?.close();
  });

  it("plays, changes the volume of and stops sounds, resolving null", async () => {
    for (const [cmd, args] of [
      ["plugin:sfx|play", { sfx: "BGM" }],
      ["plugin:sfx|set_volume", { sfx: "BGM", volume: 0.5 }],
      ["plugin:sfx|set_volume", { sfx: "BGM", volume: 1 }],
      ["plugin:sfx|play", { sfx: "StartRecording" }],
      ["plugin:sfx|stop", { sfx: "BGM" }],
      ["plugin:sfx|stop", { sfx: "BGM" }],
    ]) {
      const { resolved, refused } = await invokeInPage(page, cmd, args);
      assert.equal(refused, undefined, `${cmd} ${JSON.stringify(args)}`);
      assert.equal(resolved, null);
    }
  });

  it("refuses an sfx in another case and a volume given as a string", async () => {
    const badName = await invokeInPage(page, "plugin:sfx|play", { sfx: "bgm" });
    assert.match(badName.refused, /^invalid args `sfx` for command `play`: /);
    const badVolume = await invokeInPage(page, "plugin:sfx|set_volume", { sfx: "BGM", volume: "0.5" });
    assert.match(badVolume.refused, /^invalid args `volume` for command `set_volume`: /);
  });
});
