// Detected meetings from the page, with the desktop pieces real: a private X server (xvfb-run), one
// private session bus holding the fake notification server (tools/fake_notifications.cpp) and the
// accessibility bus, a private PulseAudio server and a fake live provider. The GTK meeting window
// (tools/meeting_window.cpp) copied as "zoom" holds the microphone: the page shows "Meeting detected"
// on the server, the server's accept starts an automatic recording titled "Meeting with zoom", which
// keeps the window's chat as the session's "meeting_chat" document, stops when the window goes, and is
// kept since it heard speech. A copy of pacat named "webex" holding a silent microphone gives a
// recording that is discarded at its stop. The kept session's file transcription is announced, with
// the completion chime played on the private server.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "./fake-provider.mjs";
import { eventually, invokeInPage, photograph, rows, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { startSessionBusWithNotifications } from "./session-bus.mjs";
import { detectionHome, installZoom, startZoom } from "./detected-meetings.mjs";

const LIMIT_MS = 30_000;

describe("detected meetings", { skip: !process.env.DISPLAY && "needs an X server: run under xvfb-run" }, () => {
  let pulse;
  let bus;
  let provider;
  let tools;
  let session;
  const children = [];
  const pageErrors = [];

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    bus = await startSessionBusWithNotifications({ accessibility: true });
    provider = await startFakeProvider();
    tools = await mkdtemp(join(tmpdir(), "brevanto-e2e-detected-"));
    await installZoom(tools);
    await copyFile("/usr/bin/pacat", join(tools, "webex"));
    session = await startWithConnectedPage({ ...pulse.env, ...bus.env, DISPLAY: process.env.DISPLAY }, {
      prepareHome: async (home) => {
        await detectionHome(provider)(home);
        await mkdir(join(home, "data", "applications"), { recursive: true });
        await writeFile(join(home, "data", "applications", "e2e-meeting.desktop"), "[Desktop Entry]\nType=Application\nName=E2E Meeting\nExec=false\n");
      },
    });
    watchErrors(session.page, pageErrors);
    assert.ok("resolved" in (await invokeInPage(session.page, "plugin:store2|set_secret", { scope: "stt", key: "deepgram", value: "e2e-key-99" })));
  });

  after(async () => {
    for (const child of children) child.kill("SIGTERM");
    await session?.close();
    await provider?.close();
    await bus?.stop();
    await pulse?.stop();
    if (tools) await rm(tools, { recursive: true, force: true });
  });

  const env = () => ({ ...process.env, ...pulse.env, ...bus.env });
  const notices = (title) => bus.calls.filter((call) => call.method === "Notify" && call.summary === title);
  const sessionRow = (title) => rows(session.app, `SELECT id, deleted_at FROM sessions WHERE title = '${title}'`)[0];

  /** The recording has stopped and its transcript is saved: Record may be pressed again. */
  const recordable = () =>
    session.page.waitForFunction(() => [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Record" && !b.disabled), null, { timeout: LIMIT_MS });

  /** Waits for the detection notice of `name`, accepts it on the server, and waits for the recording. */
  async function acceptDetection(name) {
    const before = notices("Meeting detected").length;
    const shown = await eventually(() => notices("Meeting detected")[before], `the detection notice of ${name}`, LIMIT_MS);
    assert.equal(shown.body, `${name} is using your microphone. Take notes?`);
    assert.equal(shown.expire, 60_000);
    assert.ok(shown.actions.includes("Take notes"), JSON.stringify(shown.actions));
    bus.action(shown.id, "accept");
    const row = await eventually(() => sessionRow(`Meeting with ${name}`), "the automatic session", LIMIT_MS);
    await session.page.getByRole("button", { name: "Stop" }).waitFor({ timeout: LIMIT_MS });
    assert.equal(new URL(session.page.url()).pathname, `/app/session/${row.id}`);
    return row.id;
  }

  it("records an accepted detection with its chat, stops with the meeting and keeps it for its speech", async () => {
    const fixture = startZoom(tools, env(), ["Ana, 10:42 AM, hello from the fixture", "Bo, 10:43 AM, agenda *first*"]);
    children.push(fixture);
    const sessionId = await acceptDetection("zoom");
    await eventually(() => notices("Taking notes").length === 1, "the recording notice");
    assert.equal(notices("Taking notes")[0].body, "Brevanto is recording “Meeting with zoom”.");

    // A capture made while the meeting window is still being exposed on the bus may see part of it: the
    // next one, 15 s later, adds what it missed.
    const BOTH = "- **Ana** (10:42 AM): hello from the fixture\n- **Bo** (10:43 AM): agenda \\*first\\*";
    const chat = await eventually(() => {
      const [row] = rows(session.app, `SELECT body, body_format FROM session_documents WHERE session_id = '${sessionId}' AND kind = 'meeting_chat' AND deleted_at IS NULL`);
      return row?.body === BOTH ? row : null;
    }, "the meeting chat document with both messages", 40_000);
    assert.equal(chat.body_format, "markdown");
    await pulse.speak("Good morning everyone, this is the weekly planning meeting.");

    fixture.kill("SIGTERM");
    await recordable();
    // Settled: the speech check kept it.
    await session.page.waitForTimeout(2_000);
    assert.equal(sessionRow("Meeting with zoom").deleted_at, null);
    assert.deepEqual(await invokeInPage(session.page, "plugin:fs-sync|audio_exist", { sessionId }), { resolved: true });
    // Read again later: still one document, no message twice.
    assert.equal(rows(session.app, `SELECT COUNT(*) AS n FROM session_documents WHERE session_id = '${sessionId}' AND kind = 'meeting_chat'`)[0].n, 1);
    await session.page.getByRole("tab", { name: "Meeting chat" }).click();
    await session.page.getByText("hello from the fixture").waitFor();
    await photograph(session.page, "detected-meetings/meeting-chat");
  });

  it("discards a silent automatic recording: no live session, no audio", async () => {
    await recordable();
    const recorder = spawn(join(tools, "webex"), ["--record", "-d", "mic", "--raw", "/dev/null"], { env: env(), stdio: "ignore" });
    children.push(recorder);
    const sessionId = await acceptDetection("webex");
    await session.page.waitForTimeout(3_000);
    recorder.kill("SIGTERM");
    await eventually(() => sessionRow("Meeting with webex").deleted_at !== null, "the discarded session's deletion", LIMIT_MS);
    // Its page gave way to the list, where it is not shown.
    await eventually(() => new URL(session.page.url()).pathname === "/app", "the session list");
    // The list and the sidebar follow the deletion as their live queries answer.
    await eventually(async () => (await session.page.getByText("Meeting with webex").count()) === 0, "the discarded session gone from the page");
    assert.deepEqual(await invokeInPage(session.page, "plugin:fs-sync|audio_exist", { sessionId }), { resolved: false });
    assert.equal(rows(session.app, `SELECT COUNT(*) AS n FROM transcripts WHERE session_id = '${sessionId}' AND deleted_at IS NULL`)[0].n, 0);
  });

  it("announces a finished file transcription with the completion chime", async () => {
    provider.batchWords(["good", "morning"]);
    const { id } = sessionRow("Meeting with zoom");
    await session.page.goto(new URL(`/app/session/${id}`, session.app.origin).href);
    const sounds = [];
    let listening = true;
    const watching = (async () => {
      while (listening) {
        const inputs = await pulse.pactl("list", "short", "sink-inputs");
        if (inputs.trim() !== "") sounds.push(inputs);
        await new Promise((done) => setTimeout(done, 50));
      }
    })();
    await session.page.getByRole("button", { name: /^Transcribe/ }).first().click();
    const notice = await eventually(() => notices("Transcript ready")[0], "the transcription notice", LIMIT_MS);
    assert.equal(notice.body, "“Meeting with zoom” has been transcribed.");
    await eventually(() => sounds.length > 0, "the completion chime on the speakers", 5_000);
    listening = false;
    await watching;
    assert.deepEqual(pageErrors, []);
  });

  it("keeps the notification and detection settings as the tabs set them", async () => {
    const saved = async () => JSON.parse(await readFile(join(session.app.home, "data", "brevanto", "settings.json"), "utf8"));
    await session.page.goto(new URL("/app/settings?tab=notifications", session.app.origin).href);
    await session.page.getByRole("switch", { name: "Transcript ready" }).click();
    await session.page.getByText("Saved.").waitFor();
    assert.equal((await saved()).notification.transcription_complete, false);
    await session.page.getByRole("switch", { name: "Sync complete" }).click();
    await eventually(async () => (await saved()).notification.rezavoviv_complete === false, "the first sync's notice switched off");
    await photograph(session.page, "detected-meetings/settings-notifications");

    await session.page.getByRole("tab", { name: "Meeting detection" }).click();
    await session.page.getByLabel("Never offer for").selectOption({ label: "E2E Meeting" });
    await session.page.getByRole("button", { name: "Remove E2E Meeting" }).waitFor();
    assert.equal((await saved()).notification.ignored_platforms, '["linux:user:e2e-meeting.desktop"]');
    const threshold = session.page.getByLabel("Wait before offering (seconds)");
    assert.equal(await threshold.inputValue(), "1");
    await threshold.fill("20");
    await threshold.blur();
    await eventually(async () => (await saved()).notification.mic_active_threshold === 20, "the saved threshold");
    await photograph(session.page, "detected-meetings/settings-detection");
    assert.deepEqual(pageErrors, []);
  });

  it("never writes the meeting chat into the log", async () => {
    const { resolved: logsDir } = await invokeInPage(session.page, "plugin:tracing|logs_dir");
    // A clean exit writes everything queued for app.log.
    session.app.child.kill("SIGTERM");
    assert.deepEqual(await session.app.exited, { code: 0, signal: null });
    const log = await readFile(join(logsDir, "app.log"), "utf8");
    assert.ok(log.includes("mic_detected"), "the log holds the detections");
    for (const text of ["hello from the fixture", "agenda"]) assert.equal(log.includes(text), false, `"${text}" in app.log`);
  });
});
