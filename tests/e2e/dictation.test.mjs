// Dictation through the real executable headless on a private PulseAudio server: espeak-ng speech
// played into the microphone is recorded to a float WAV file, with level updates and the live preview's
// text (the fake provider, Deepgram dialect) on the call's channel; stop returns the file with the
// provider's final text, discard deletes it. With an X server (CTest runs the suite under xvfb-run) and a
// private accessibility bus, insert_text types into the GTK fixture's entry.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, readFile, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { results, startFakeProvider } from "./fake-provider.mjs";
import { eventually, invokeInPage, setProviderAddress, startWithConnectedPage } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { startSessionBusWithAccessibility } from "./session-bus.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const meetingWindow = process.env.MEETING_WINDOW ?? join(repo, "build/libs/accessibility/e2e_meeting_window");
const KEY = "e2e-dictation-key-7301";

describe("dictation", () => {
  let pulse;
  let provider;
  let bus;
  let session;
  let tools;
  const call = (command, args) => invokeInPage(session.page, `plugin:dictation|${command}`, args);

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    provider = await startFakeProvider();
    const desktop = {};
    if (process.env.DISPLAY) {
      bus = await startSessionBusWithAccessibility();
      Object.assign(desktop, bus.env, { DISPLAY: process.env.DISPLAY });
    }
    session = await startWithConnectedPage({ ...pulse.env, ...desktop });
    tools = await mkdtemp(join(tmpdir(), "brevanto-e2e-dictation-"));
  });

  after(async () => {
    await session?.close();
    await provider?.close();
    await bus?.stop();
    await pulse?.stop();
    if (tools) await rm(tools, { recursive: true, force: true });
  });

  it("gives a page's preview at a server the user did not confirm no connection, the key staying here", async () => {
    const pageServer = await startFakeProvider();
    try {
      const preview = { provider: "deepgram", baseUrl: pageServer.baseUrl, apiKey: KEY, params: { model: "nova-3", languages: ["en"], keywords: [], sample_rate: 48000, channels: 2 } };
      await session.page.evaluate(async (preview) => {
        const bridge = await import("/assets/bridge.js");
        window.hostileUpdates = [];
        const updates = new bridge.Channel((message) => window.hostileUpdates.push(message));
        await bridge.invoke("plugin:dictation|start_system_recording", { owner: "hostile-e2e", microphoneDevice: null, preview, updates });
      }, preview);
      await eventually(async () => (await session.page.evaluate(() => window.hostileUpdates)).some((u) => u.type === "amplitude"), "the recording's level");
      const { resolved: audio } = await call("stop_recording", { owner: "hostile-e2e" });
      assert.equal(audio.transcript, null);
      await call("discard_recording", { filePath: audio.filePath });
      assert.deepEqual(pageServer.connections, []);
      assert.deepEqual(pageServer.refusals, []);
    } finally {
      await pageServer.close();
    }
  });

  it("records speech with level and preview updates; stop returns the file with the provider's text, discard removes it", async () => {
    // The preview's address is the user's, confirmed on the terminal as Settings sets it.
    await setProviderAddress(session.page, session.app, "stt_base_urls", "deepgram", provider.baseUrl);
    const preview = { provider: "deepgram", baseUrl: provider.baseUrl, apiKey: KEY, params: { model: "nova-3", languages: ["en"], keywords: [], sample_rate: 48000, channels: 2 } };
    await session.page.evaluate(async (preview) => {
      const bridge = await import("/assets/bridge.js");
      window.dictationUpdates = [];
      const updates = new bridge.Channel((message) => window.dictationUpdates.push(message));
      await bridge.invoke("plugin:dictation|start_system_recording", {
        owner: "system-dictation-e2e", microphoneDevice: null, preview, updates,
      });
    }, preview);
    const socket = await eventually(() => provider.connections[0], "the preview's connection");
    assert.match(socket.request.url, /sample_rate=16000/);
    assert.match(socket.request.url, /channels=1/);
    assert.equal(socket.request.headers.authorization, `Token ${KEY}`);

    await pulse.speak("hello from the dictation test");
    await eventually(() => socket.binaryBytes > 32_000, "a second of audio at the provider");
    provider.sendText(socket, results(["hello", "from"], 0, 0.2));
    const updates = () => session.page.evaluate(() => window.dictationUpdates);
    await eventually(async () => (await updates()).some((u) => u.type === "transcript"), "a transcript update");
    const seen = await updates();
    assert.ok(seen.some((u) => u.type === "amplitude" && u.amplitude > 0.05), "a loud level update");
    assert.ok(seen.filter((u) => u.type === "amplitude").every((u) => u.amplitude >= 0 && u.amplitude <= 1));
    assert.deepEqual(seen.filter((u) => u.type === "transcript"), [{ type: "transcript", text: "hello from", partial: "" }]);

    assert.deepEqual(await call("start_recording", { owner: "chat-dictation-e2e" }), {
      refused: "voice recording is already active", connectionError: false,
    });
    // Stop asks the provider for its final words and waits for them.
    const stopped = call("stop_recording", { owner: "system-dictation-e2e" });
    await eventually(() => socket.texts.includes(JSON.stringify({ type: "Finalize" })), "the finalize request");
    provider.sendText(socket, results(["the", "dictation", "test"], 0, 1.2, true));
    const { resolved: audio } = await stopped;
    assert.deepEqual(Object.keys(audio), ["filePath", "durationMs", "transcript"]);
    assert.equal(audio.transcript, "hello from the dictation test");
    assert.match(audio.filePath, /\/corvane-dictation-[A-Za-z0-9]{6}\.wav$/);
    assert.ok(audio.durationMs > 1000, `${audio.durationMs} ms`);
    const info = await stat(audio.filePath);
    assert.equal(info.mode & 0o777, 0o600);
    const wav = await readFile(audio.filePath);
    assert.equal(wav.toString("latin1", 0, 4), "RIFF");
    assert.equal(wav.readUInt16LE(20), 0xfffe);
    assert.equal(wav.readUInt32LE(64), wav.length - 68);
    assert.equal(Math.floor(((wav.length - 68) / 4) * 1000 / 16000), audio.durationMs);
    // The key went in the upgrade's header only; the log never holds it.
    assert.doesNotMatch(socket.request.url, new RegExp(KEY));
    const { resolved: logsDir } = await invokeInPage(session.page, "plugin:tracing|logs_dir");
    assert.equal((await readFile(join(logsDir, "app.log"), "utf8")).includes(KEY), false, "the key in app.log");

    assert.deepEqual(await call("discard_recording", { filePath: audio.filePath }), { resolved: null });
    await assert.rejects(stat(audio.filePath));
    assert.deepEqual(await call("discard_recording", { filePath: audio.filePath }), {
      refused: "unknown voice recording", connectionError: false,
    });
  });

  it("types the text into the field that had the focus", { skip: !process.env.DISPLAY && "needs an X server: run under xvfb-run" }, async () => {
    const typed = join(tools, "notes.txt");
    const fixture = spawn(meetingWindow, ["--title", "Notes", "--entry", "Notes", "--text-file", typed],
      { env: { ...process.env, ...bus.env }, stdio: "ignore" });
    try {
      const target = await eventually(async () => (await call("capture_target")).resolved ?? null, "the entry's identity");
      assert.match(target, /^\[":[0-9.]+","\/.+"\]$/);
      assert.deepEqual(await call("insert_text", { target, text: "Grüße 👋\u001b[1m\r\n done" }), { resolved: null });
      // ESC and CR are dropped; the one-line entry takes no line feed.
      await eventually(async () => (await readFile(typed, "utf8").catch(() => "")) === "Grüße 👋[1m done\n", "the typed text");
    } finally {
      fixture.kill("SIGTERM");
    }
  });

  it("checks the text before typing and shows the overlay", async () => {
    assert.deepEqual(await call("insert_text", { target: "[]", text: "" }), {
      refused: "Dictation text is empty or too long", connectionError: false,
    });
    assert.deepEqual(await call("cancel_recording", { owner: "nobody" }), { resolved: null });
    assert.deepEqual(await call("set_phase", { phase: "processing" }), { resolved: null });
    assert.deepEqual(await call("show"), { resolved: null });
    assert.deepEqual(await call("hide"), { resolved: null });
  });
});
