// Meeting detection from the page, on a private PulseAudio server: settings.json asks for a 1-second
// microphone threshold, which the main window pushes to the detect plugin at start; a copy of pacat
// named "zoom" recording the microphone is announced as micDetected at the page, and its end as
// micStopped. A recorder of the speakers' monitor is no microphone user. `list_installed_applications`
// lists a .desktop file of the private XDG_DATA_HOME and leaves out its hidden one.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFile, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, startWithConnectedPage } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";

const ZOOM = { id: "zoom", name: "zoom" };

describe("meeting detection", () => {
  let pulse;
  let session;
  let tools;
  const recorders = [];

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    tools = await mkdtemp(join(tmpdir(), "brevanto-e2e-detect-"));
    for (const name of ["zoom", "screen-recorder"]) await copyFile("/usr/bin/pacat", join(tools, name));
    session = await startWithConnectedPage(pulse.env, {
      prepareHome: async (home) => {
        await mkdir(join(home, "data", "brevanto"), { recursive: true });
        await writeFile(join(home, "data", "brevanto", "settings.json"),
          JSON.stringify({ notification: { mic_active_threshold: 1 } }));
        const applications = join(home, "data", "applications");
        await mkdir(applications, { recursive: true });
        await writeFile(join(applications, "e2e-meeting.desktop"), "[Desktop Entry]\nType=Application\nName=E2E Meeting\nExec=false\n");
        await writeFile(join(applications, "e2e-hidden.desktop"), "[Desktop Entry]\nType=Application\nName=E2E Hidden\nNoDisplay=true\n");
      },
    });
    await session.page.evaluate(async () => {
      const bridge = await import("/assets/bridge.js");
      window.detectEvents = [];
      bridge.listen("plugin:detect:detect-event", (event) => window.detectEvents.push(event.payload));
    });
  });

  after(async () => {
    for (const recorder of recorders) recorder.kill("SIGTERM");
    await session?.close();
    await pulse?.stop();
    if (tools) await rm(tools, { recursive: true, force: true });
  });

  const record = (name, device) => {
    const child = spawn(join(tools, name), ["--record", "-d", device, "--raw", "/dev/null"], {
      env: { ...process.env, ...pulse.env },
      stdio: "ignore",
    });
    recorders.push(child);
    return child;
  };
  const events = () => session.page.evaluate(() => window.detectEvents);

  it("announces an application that holds the microphone, and its end", async () => {
    // The page has pushed the settings' threshold before the recorder starts.
    await eventually(async () => (await invokeInPage(session.page, "plugin:detect|list_mic_using_applications")).resolved?.length === 0,
      "the mic users' listing");
    record("screen-recorder", "speakers.monitor");
    const zoom = record("zoom", "mic");
    await eventually(async () => (await events()).some((e) => e.type === "micDetected"), "micDetected", 10_000);
    const detected = (await events()).find((e) => e.type === "micDetected");
    assert.deepEqual(detected.apps, [ZOOM]);
    assert.equal(detected.duration_secs, 1);
    assert.match(detected.key, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual((await invokeInPage(session.page, "plugin:detect|list_mic_using_applications")).resolved, [ZOOM]);

    zoom.kill("SIGTERM");
    await eventually(async () => (await events()).some((e) => e.type === "micStopped"), "micStopped", 15_000);
    assert.deepEqual((await events()).find((e) => e.type === "micStopped").apps, [ZOOM]);
    assert.equal((await events()).filter((e) => e.type === "micDetected").length, 1);
  });

  it("lists the installed applications of the private data directory", async () => {
    const listed = (await invokeInPage(session.page, "plugin:detect|list_installed_applications")).resolved;
    assert.ok(listed.some((app) => app.id === "linux:user:e2e-meeting.desktop" && app.name === "E2E Meeting"), JSON.stringify(listed));
    assert.ok(!listed.some((app) => app.name === "E2E Hidden"));
  });

  it("refuses a threshold that is no whole number of seconds", async () => {
    const refused = await invokeInPage(session.page, "plugin:detect|set_mic_active_threshold", { secs: -1 });
    assert.match(refused.refused, /^invalid args `secs` for command `set_mic_active_threshold`: /);
  });
});
