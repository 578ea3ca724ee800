// Permissions through the real executable on a private PulseAudio server, called through the
// generated bindings: the microphone and the computer's sound are answered by trial captures, the six
// others are denied at once, and each permission's guidance is the table's record.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { eventually, invokeBinding, startWithConnectedPage } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";

const UNTOUCHED = ["calendar", "reminders", "contacts", "screenRecording", "accessibility", "inputMonitoring"];

describe("permissions", () => {
  let pulse;
  let session;
  let micModule;

  before(async () => {
    pulse = await startPulse();
    micModule = await pulse.loadModule("module-remap-source", "master=speakers.monitor", "source_name=mic",
      "source_properties=device.description=Microphone");
    await pulse.pactl("set-default-source", "mic");
    session = await startWithConnectedPage(pulse.env);
  });

  after(async () => {
    await session?.close();
    await pulse?.stop();
  });

  const check = (permission) => invokeBinding(session.page, "permissionsCommands", "checkPermission", permission);
  const request = (permission) => invokeBinding(session.page, "permissionsCommands", "requestPermission", permission);
  const guidance = (permission) => invokeBinding(session.page, "permissionsCommands", "permissionGuidance", permission);

  it("denies the six permissions Linux has no form for, and does nothing for them", async () => {
    for (const permission of UNTOUCHED) {
      assert.deepEqual(await check(permission), { resolved: "denied" }, permission);
      assert.deepEqual(await request(permission), { resolved: null }, permission);
    }
  });

  it("gives each permission's guidance record, assisted only for accessibility", async () => {
    for (const permission of [...UNTOUCHED, "microphone", "systemAudio"]) {
      const expected = permission === "accessibility" ? { assisted: true, paneTitle: "Accessibility" } : { assisted: false, paneTitle: null };
      assert.deepEqual(await guidance(permission), { resolved: expected }, permission);
    }
    assert.deepEqual(await guidance("camera"), {
      refused:
        "invalid args `permission` for command `permission_guidance`: unknown variant `camera`, expected one of `calendar`, " +
        "`reminders`, `contacts`, `microphone`, `systemAudio`, `screenRecording`, `accessibility`, `inputMonitoring`",
    });
  });

  it("plays silence while it probes the computer's sound, and nothing afterwards", async () => {
    const sinkInputs = async () => (await pulse.pactl("list", "short", "sink-inputs")).trim();
    await eventually(async () => (await sinkInputs()) === "", "no sink input before the request");
    // The server's own event stream shows the probe's stream however briefly it plays; polling the
    // list can miss it on a loaded machine.
    const events = spawn("pactl", ["subscribe"], { env: { ...process.env, ...pulse.env } });
    let eventText = "";
    events.stdout.on("data", (chunk) => (eventText += chunk));
    // Listening once a change of the speakers' volume shows in it.
    await eventually(async () => {
      await pulse.pactl("set-sink-volume", "speakers", "100%");
      return eventText.includes("'change' on sink");
    }, "the event stream listening");
    const answer = request("systemAudio");
    assert.deepEqual(await answer, { resolved: null });
    const seen = await eventually(() => eventText.includes("'new' on sink-input"), "a sink input while the probe ran").catch(() => false);
    events.kill();
    assert.ok(seen, `a sink input while the probe ran: ${eventText}`);
    await eventually(async () => (await sinkInputs()) === "", "no sink input once the request answered");
    assert.deepEqual(await check("systemAudio"), { resolved: "authorized" });
  });

  it("authorizes the microphone while a source exists, and denies it once it is gone", async () => {
    assert.deepEqual(await check("microphone"), { resolved: "authorized" });
    assert.deepEqual(await request("microphone"), { resolved: null });
    await pulse.pactl("unload-module", String(micModule));
    assert.deepEqual(await check("microphone"), { resolved: "denied" });
    assert.deepEqual(await request("microphone"), { refused: "no input device found" });
  });
});
