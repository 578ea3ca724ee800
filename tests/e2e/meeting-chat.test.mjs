// Meeting chat from the page, with the desktop pieces real: a private X server (xvfb-run), a private
// session bus with the accessibility bus launched on it, and a private PulseAudio server. The GTK
// fixture window (tools/meeting_window.cpp) copied as "zoom" holds the microphone and shows a "Leave"
// button, a "Meeting chat" panel with chat labels and an entry named "Message everyone":
// `capture_meeting_chat_messages` reads its messages with a stable contextId, and
// `inspect_meeting_accessibility` reports its active call.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFile, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, startWithConnectedPage } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { startSessionBusWithAccessibility } from "./session-bus.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const meetingWindow = process.env.MEETING_WINDOW ?? join(repo, "build/libs/accessibility/e2e_meeting_window");

describe("meeting chat", { skip: !process.env.DISPLAY && "needs an X server: run under xvfb-run" }, () => {
  let pulse;
  let bus;
  let session;
  let tools;
  let fixture;

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    bus = await startSessionBusWithAccessibility();
    tools = await mkdtemp(join(tmpdir(), "brevanto-e2e-chat-"));
    await copyFile(meetingWindow, join(tools, "zoom"));
    fixture = spawn(join(tools, "zoom"), ["--title", "Zoom Meeting", "--button", "Leave", "--panel", "Meeting chat",
      "--label", "Ana, 10:42 AM, hello from the fixture", "--label", "Bo, 10:43 AM, notes at https://notes.test/a",
      "--entry", "Message everyone", "--record", "mic"], { env: { ...process.env, ...pulse.env, ...bus.env }, stdio: "ignore" });
    session = await startWithConnectedPage({ ...pulse.env, ...bus.env, DISPLAY: process.env.DISPLAY });
  });

  after(async () => {
    fixture?.kill("SIGTERM");
    await session?.close();
    await bus?.stop();
    await pulse?.stop();
    if (tools) await rm(tools, { recursive: true, force: true });
  });

  const capture = async () => (await invokeInPage(session.page, "plugin:detect|capture_meeting_chat_messages")).resolved;

  it("reads the chat of the one meeting application holding the microphone", async () => {
    let last;
    await eventually(async () => (last = await capture())?.messages?.length === 2, "the fixture's chat", 10_000).catch((error) => {
      throw new Error(`${error.message}: ${JSON.stringify(last)}`);
    });
    const result = await capture();
    assert.deepEqual(result.app, { id: "us.zoom.xos", name: "zoom" });
    assert.equal(result.platform, "zoom");
    assert.equal(result.surface, "native");
    assert.match(result.contextId, /^zoom:[0-9a-f]{16}$/);
    assert.deepEqual(result.warnings, []);
    const [first, second] = result.messages;
    assert.equal(first.sender, "Ana");
    assert.equal(first.timestamp, "10:42 AM");
    assert.equal(first.text, "hello from the fixture");
    assert.equal(first.direction, "incoming");
    assert.match(first.id, /^ax-chat-Zoom\|Ana\|10:42 AM\|hello from the fixture\|cfhash=[0-9a-f]+$/);
    assert.deepEqual(second.links, ["https://notes.test/a"]);
    assert.equal((await capture()).contextId, result.contextId);
  });

  it("inspects the meeting window's active call", async () => {
    const inspections = (await invokeInPage(session.page, "plugin:detect|inspect_meeting_accessibility")).resolved;
    const zoom = inspections.find((entry) => entry.app.name === "zoom");
    assert.ok(zoom, JSON.stringify(inspections));
    assert.equal(zoom.activeCall, true);
    assert.equal(zoom.windowTitle, "Zoom Meeting");
    assert.equal(zoom.pid, fixture.pid);
    assert.deepEqual(zoom.warnings, []);
  });
});
