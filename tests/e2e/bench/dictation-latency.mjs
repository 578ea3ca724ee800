// Dictation's two waits a user feels, through the executable's desktop windows on the X server of
// DISPLAY (run under xvfb-run), with the fake provider answering the preview's finalize at once:
//   - the shortcut's press (the key's XTest event handled by the X server) to the floating bar's page
//     painting the new dictation (goal under 100 ms);
//   - the release to the text in the GTK fixture's entry, with the preview's transcript ready (goal under
//     300 ms besides the provider), for a sentence of about 60 characters and one of about 200.
// Each figure is the median and the worst of the rounds.
//   xvfb-run -a -s "-screen 0 1280x1024x24" node tests/e2e/bench/dictation-latency.mjs [rounds]

import { spawn } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { results, startFakeProvider } from "../fake-provider.mjs";
import { eventually, openDesktopSession } from "../harness.mjs";
import { startPulse } from "../pulse.mjs";
import { startSessionBusWithAccessibility } from "../session-bus.mjs";
import { mappedWindowTitled, xkeysClient } from "../xkeys.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const meetingWindow = process.env.MEETING_WINDOW ?? join(repo, "build/libs/accessibility/e2e_meeting_window");
const rounds = Number(process.argv[2] ?? 5);
const SENTENCES = {
  60: "Please send the quarterly report to the whole team by Friday",
  200:
    "Please send the quarterly report to the whole team by Friday, and add the budget figures for the " +
    "marketing launch, the hiring plan for the spring, and a short note on what changed since our last review",
};
const CONTROL_ALT = (1 << 2) | (1 << 3);

// The measured waits are tens of milliseconds: they are polled every 2 ms.
const until = (probe, what, limitMs) => eventually(probe, what, limitMs, 2);

const summary = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return `median ${sorted[Math.floor(sorted.length / 2)]} ms, worst ${sorted.at(-1)} ms (${values.join(", ")})`;
};

const pulse = await startPulse();
await pulse.addMicrophone();
const provider = await startFakeProvider();
const bus = await startSessionBusWithAccessibility();
const tools = await mkdtemp(join(tmpdir(), "brevanto-bench-dictation-"));
const typedFile = join(tools, "typed.txt");
const { session: driver, close } = await openDesktopSession({ ...pulse.env, ...bus.env }, {
  prepareHome: async (home) => {
    await mkdir(join(home, "data", "brevanto"), { recursive: true });
    await writeFile(join(home, "data", "brevanto", "settings.json"), JSON.stringify({
      dictation: { enabled: true, live_preview: true },
      ai: { current_stt_provider: "deepgram", stt_base_urls: { deepgram: provider.baseUrl } },
    }));
  },
});
const keys = xkeysClient();
let fixture;
try {
  const mainHandle = await driver.windowHandle();
  await eventually(() => driver.execute("return document.querySelector('nav') !== null;"), "the main window", 30_000);
  await driver.executeAsync(`const bridge = await import("/assets/bridge.js"); return await bridge.invoke("plugin:store2|set_secret", arguments[0]);`,
    { scope: "stt", key: "deepgram", value: "bench-key" });
  await eventually(async () => {
    const answer = await keys.send(`grab space ${CONTROL_ALT}`);
    if (answer === "ok") await keys.send(`ungrab space ${CONTROL_ALT}`);
    return answer === "error 10";
  }, "the shortcut", 30_000);
  fixture = spawn(meetingWindow, ["--title", "Notes", "--entry", "Notes", "--text-file", typedFile], { env: { ...process.env, ...bus.env }, stdio: "ignore" });
  const fixtureId = await eventually(() => mappedWindowTitled("Notes"), "the fixture window");

  // The preview's finalize is answered as soon as it arrives, with the round's sentence.
  let sentence = "";
  const answered = new Set();
  const answering = setInterval(() => {
    for (const socket of provider.connections) {
      if (answered.has(socket) || !socket.texts.includes(JSON.stringify({ type: "Finalize" }))) continue;
      answered.add(socket);
      provider.sendText(socket, results(sentence.split(" "), 0, 0, true));
    }
  }, 2);

  let barHandle = null;
  const press = async () => {
    await keys.send("down Control_L");
    await keys.send("down Alt_L");
    const at = Date.now();
    await keys.send("down space");
    return at;
  };
  const release = async () => {
    const at = Date.now();
    await keys.send("up space");
    await keys.send("up Alt_L");
    await keys.send("up Control_L");
    return at;
  };
  /** One dictation of `text`: the press's paint time, the release's typing time. */
  async function dictate(text) {
    sentence = text;
    await keys.send(`focus ${fixtureId}`);
    // The entry emptied: Control+A, BackSpace.
    await keys.send("down Control_L");
    await keys.send("down a");
    await keys.send("up a");
    await keys.send("up Control_L");
    await keys.send("down BackSpace");
    await keys.send("up BackSpace");
    await until(async () => (await readFile(typedFile, "utf8").catch(() => "")).trim() === "", "the emptied entry", 10_000);
    if (barHandle) {
      await driver.switchTo(barHandle);
      await driver.execute(`window.__painted = null;
        window.__watch?.disconnect();
        window.__watch = new MutationObserver(() => {
          if (window.__painted === null && document.querySelector('main.dictating')?.dataset.phase === 'recording')
            requestAnimationFrame(() => setTimeout(() => { window.__painted ??= Date.now(); }, 0));
        });
        window.__watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-phase'] });`);
    }
    const pressed = await press();
    let paint = null;
    if (barHandle) paint = (await until(() => driver.execute("return window.__painted;"), "the painted panel", 10_000)) - pressed;
    else {
      barHandle = await eventually(async () => {
        for (const handle of await driver.windowHandles()) {
          if (handle === mainHandle) continue;
          await driver.switchTo(handle);
          if (await driver.execute("return document.querySelector('main.dictating') !== null;").catch(() => false)) return handle;
        }
        return null;
      }, "the floating bar", 30_000);
    }
    await eventually(() => provider.connections.some((socket) => !answered.has(socket)), "the preview's connection", 10_000);
    await new Promise((done) => setTimeout(done, 300));
    const released = await release();
    await until(async () => (await readFile(typedFile, "utf8").catch(() => "")).trim() === text, "the typed text", 30_000);
    const typing = Date.now() - released;
    await new Promise((done) => setTimeout(done, 300));
    return { paint, typing };
  }

  await dictate(SENTENCES[60]); // the bar window's first show, not measured
  for (const length of [60, 200]) {
    const paints = [];
    const typings = [];
    for (let round = 0; round < rounds; round++) {
      const { paint, typing } = await dictate(SENTENCES[length]);
      paints.push(paint);
      typings.push(typing);
    }
    console.log(`${SENTENCES[length].length} characters: press to painted panel ${summary(paints)}`);
    console.log(`${SENTENCES[length].length} characters: release to typed text ${summary(typings)}`);
  }
  clearInterval(answering);
} finally {
  fixture?.kill("SIGTERM");
  keys.close();
  await close();
  await bus.stop();
  await provider.close();
  await pulse.stop();
  await rm(tools, { recursive: true, force: true });
}
