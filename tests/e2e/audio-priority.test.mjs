// The audio-priority commands through the real executable, on a private PulseAudio server.

import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, openBrowser, startBrevanto, openConnectedPage } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";

describe("audio-priority commands", () => {
  let pulse;
  let app;
  let browser;
  let page;
  const call = (command, args) => invokeInPage(page, `plugin:audio-priority|${command}`, args);

  before(async () => {
    pulse = await startPulse();
    await pulse.loadModule("module-null-sink", "sink_name=headphones", "sink_properties=device.description=Headphones");
    await pulse.loadModule("module-pipe-source", "source_name=desk_mic", `file=${join(pulse.env.XDG_RUNTIME_DIR, "mic.fifo")}`,
      "source_properties=device.description=Desk_Mic");
    app = await startBrevanto(pulse.env);
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await pulse?.stop();
  });

  it("lists devices in their JSON shape, null sinks as Virtual", async () => {
    const outputs = (await call("list_output_devices")).resolved;
    assert.deepEqual(outputs, [
      { id: "speakers", name: "Speakers", direction: "Output", transport_type: "Virtual", is_default: true, volume: 1.0, is_muted: false },
      { id: "headphones", name: "Headphones", direction: "Output", transport_type: "Virtual", is_default: false, volume: 1.0, is_muted: false },
    ]);
    const inputs = (await call("list_input_devices")).resolved;
    assert.deepEqual(inputs.map((d) => [d.id, d.name, d.transport_type, "volume" in d]), [["desk_mic", "Desk_Mic", "Virtual", false]]);
  });

  it("switches the system default and refuses an unknown id", async () => {
    assert.deepEqual(await call("set_default_output_device", { deviceId: "headphones" }), { resolved: null });
    assert.match(await pulse.pactl("info"), /Default Sink: headphones/);
    const { refused } = await call("set_default_input_device", { deviceId: "no-such-device" });
    assert.equal(refused, "Failed to set default device: Failed to set default endpoint: No such entity");
  });

  it("merges saved orders", async () => {
    assert.deepEqual(await call("get_input_priorities"), { resolved: [] });
    const cases = [
      [["A", "B", "C", "D"], ["A", "B", "C", "D"]],
      [["D", "B"], ["A", "D", "C", "B"]],
      [[], ["A", "D", "C", "B"]],
      [["X", "A"], ["X", "D", "C", "B", "A"]],
    ];
    for (const [submitted, expected] of cases) {
      assert.deepEqual(await call("save_input_priorities", { priorities: submitted }), { resolved: null });
      assert.deepEqual((await call("get_input_priorities")).resolved, expected);
    }
    assert.deepEqual(await call("get_output_priorities"), { resolved: [] });
  });

  it("leaves audio.json whole when the executable is killed while saving", async () => {
    const file = join(app.home, "data", "brevanto", "audio.json");
    const ids = Array.from({ length: 5000 }, (_, i) => `device-${i}`);
    await call("save_output_priorities", { priorities: ids });
    for (let round = 0; round < 3; round++) {
      const victim = await startBrevanto(pulse.env);
      const victimPage = await browser.context.newPage();
      await victimPage.goto(victim.url);
      await victimPage.locator('.status[data-state="connected"]').waitFor();
      // The second instance shares the data directory through its own home: point it at the same file.
      const victimFile = join(victim.home, "data", "brevanto", "audio.json");
      await writeFile(victimFile, await readFile(file, "utf8"));
      const saves = Array.from({ length: 40 }, (_, i) =>
        invokeInPage(victimPage, "plugin:audio-priority|save_input_priorities", { priorities: [...ids].reverse().slice(i) }).catch(() => {}),
      );
      await new Promise((done) => setTimeout(done, 30 + round * 40));
      victim.child.kill("SIGKILL");
      await victim.exited;
      await victimPage.close(); // the calls still waiting end with the page
      await Promise.allSettled(saves);
      const record = JSON.parse(await readFile(victimFile, "utf8"));
      assert.deepEqual(Object.keys(record), ["input_priorities", "output_priorities", "hidden_inputs", "hidden_outputs", "known_devices"]);
      assert.equal(record.output_priorities.length, 5000);
      await victim.stop();
    }
  });

  it("reports a damaged file and keeps the device commands working", async () => {
    await writeFile(join(app.home, "data", "brevanto", "audio.json"), "{ not json");
    for (const command of ["get_input_priorities", "get_output_priorities"]) {
      const { refused } = await call(command);
      assert.ok(String(refused).startsWith("state: parse: "), String(refused));
    }
    const { refused } = await call("save_output_priorities", { priorities: ["x"] });
    assert.ok(String(refused).startsWith("state: parse: "), String(refused));
    assert.ok("resolved" in (await call("list_output_devices")));
  });
});
