// Push-to-talk dictation through the executable's own GTK windows on a private X server (xvfb-run),
// driven through WebKit's WebDriver, with XTest keys from another X client (tools/xkeys.cpp), a private
// PulseAudio server speaking espeak-ng into the microphone, the fake provider (Deepgram dialect, live and
// batch) and a private bus with the accessibility bus. The GTK fixture window (tools/meeting_window.cpp)
// has the focus: holding Control+Alt+Space and letting go types the preview's text into its entry;
// without the preview the batch answer is typed; Escape mid-dictation types nothing. The floating bar
// shows the dictation and moves when its controls are dragged; the overlay shows and hides; Settings >
// Dictation copies the last dictation to the clipboard.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { results, startFakeProvider } from "./fake-provider.mjs";
import { eventually, openDesktopSession, photographWindow, screenshotPath } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { startSessionBusWithAccessibility } from "./session-bus.mjs";
import { mappedWindowTitled, xkeysClient } from "./xkeys.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const meetingWindow = process.env.MEETING_WINDOW ?? join(repo, "build/libs/accessibility/e2e_meeting_window");
const XSHOT = process.env.XSHOT ?? join(repo, "build/tests/e2e/e2e_xshot");
const LIMIT_MS = 30_000;
const CONTROL_ALT = (1 << 2) | (1 << 3);
const SHORTCUT = ["Control_L", "Alt_L", "space"];

/** The viewable top-level X windows: id, size and position. */
function xWindows() {
  const tree = execFileSync("xwininfo", ["-root", "-children"], { encoding: "utf8" });
  const found = [];
  for (const line of tree.split("\n")) {
    const match = /^\s+(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)$/.exec(line);
    if (!match) continue;
    let info = "";
    try {
      info = execFileSync("xwininfo", ["-id", match[1]], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    } catch {
      continue;
    }
    if (!/Map State: IsViewable/.test(info)) continue;
    const x = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]);
    const y = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]);
    found.push({ id: match[1], width: Number(match[2]), height: Number(match[3]), x, y });
  }
  return found;
}
const overlayWindow = () => xWindows().find((w) => w.width === 240 && w.height === 52) ?? null;

describe("dictation into any application", { skip: !process.env.DISPLAY && "needs an X server: run under xvfb-run" }, () => {
  let pulse;
  let provider;
  let bus;
  let tools;
  let app;
  let driver;
  let close;
  let keys;
  let fixture;
  let mainHandle;
  let fixtureId;
  const typed = () => readFile(join(tools, "typed.txt"), "utf8").catch(() => "");

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    provider = await startFakeProvider();
    bus = await startSessionBusWithAccessibility();
    tools = await mkdtemp(join(tmpdir(), "brevanto-e2e-dictation-desktop-"));
    ({ app, session: driver, close } = await openDesktopSession({ ...pulse.env, ...bus.env }, {
      prepareHome: async (home) => {
        await mkdir(join(home, "data", "brevanto"), { recursive: true });
        await writeFile(join(home, "data", "brevanto", "settings.json"), JSON.stringify({
          dictation: { enabled: true, live_preview: true },
          ai: { current_stt_provider: "deepgram", stt_base_urls: { deepgram: provider.baseUrl } },
        }));
      },
    }));
    mainHandle = await driver.windowHandle();
    await eventually(() => driver.execute("return document.querySelector('nav') !== null;"), "the main window's page", LIMIT_MS);
    await invoke("plugin:store2|set_secret", { scope: "stt", key: "deepgram", value: "e2e-dictation-key" });
    keys = xkeysClient();
    // The app holds the shortcut once its grab refuses another client's.
    await eventually(async () => {
      const answer = await keys.send(`grab space ${CONTROL_ALT}`);
      if (answer === "ok") await keys.send(`ungrab space ${CONTROL_ALT}`);
      return answer === "error 10";
    }, "the dictation shortcut's registration", LIMIT_MS);
    fixture = spawn(meetingWindow, ["--title", "Notes", "--entry", "Notes", "--text-file", join(tools, "typed.txt")], {
      env: { ...process.env, ...bus.env },
      stdio: "ignore",
    });
    fixtureId = await eventually(() => mappedWindowTitled("Notes"), "the fixture window");
    assert.equal(await keys.send(`focus ${fixtureId}`), "ok");
  });

  after(async () => {
    fixture?.kill("SIGTERM");
    keys?.close();
    await close?.();
    await bus?.stop();
    await provider?.close();
    await pulse?.stop();
    if (tools) await rm(tools, { recursive: true, force: true });
  });

  const invoke = (cmd, args = {}) =>
    driver.executeAsync(`const bridge = await import("/assets/bridge.js"); return await bridge.invoke(arguments[0], arguments[1]);`, cmd, args);
  const hold = async () => {
    for (const key of SHORTCUT) assert.equal(await keys.send(`down ${key}`), "ok");
  };
  // The driver's switches between windows move the X focus (no window manager keeps it): the fixture
  // gets it back before the keys go up, as the user's field has it all along.
  const letGo = async () => {
    assert.equal(await keys.send(`focus ${fixtureId}`), "ok");
    for (const key of [...SHORTCUT].reverse()) assert.equal(await keys.send(`up ${key}`), "ok");
  };
  /** Switches the driver to the floating bar's window, once it shows a dictation in `phase`. */
  async function barShowing(phase) {
    return eventually(async () => {
      for (const handle of await driver.windowHandles()) {
        if (handle === mainHandle) continue;
        await driver.switchTo(handle);
        const shown = await driver.execute("return document.querySelector('main.dictating')?.dataset.phase ?? null;").catch(() => null);
        if (shown === phase) return handle;
      }
      await driver.switchTo(mainHandle);
      return null;
    }, `the floating bar's dictation (${phase})`, LIMIT_MS);
  }

  it("types the preview's text into the focused field; the bar and the overlay show the dictation", async () => {
    await hold();
    const socket = await eventually(() => provider.connections[0], "the preview's connection", LIMIT_MS);
    await barShowing("recording");
    await driver.execute("window.__violations = []; document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));");
    await eventually(() => overlayWindow(), "the dictation overlay");
    await pulse.speak("hello from the dictation");
    provider.sendText(socket, results(["hello", "from"], 0, 0.2));
    await eventually(() => driver.execute("return document.querySelector('.dictation-preview')?.textContent.includes('hello from') ?? false;"), "the preview's words", LIMIT_MS);
    assert.deepEqual(await driver.execute("return window.__violations;"), []);
    for (const scheme of ["light", "dark"]) {
      await driver.execute("document.documentElement.dataset.theme = arguments[0];", scheme);
      await driver.executeAsync("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));");
      await driver.screenshot(await screenshotPath(`dictation/floating-bar-${scheme}.png`));
    }
    execFileSync(XSHOT, [await screenshotPath("dictation/floating-bar-screen.png")]);

    await letGo();
    await eventually(() => socket.texts.includes(JSON.stringify({ type: "Finalize" })), "the finalize request", LIMIT_MS);
    provider.sendText(socket, results(["the", "dictation"], 0, 1.2, true));
    await eventually(async () => (await typed()) === "hello from the dictation\n", "the typed text", LIMIT_MS);
    await eventually(() => overlayWindow() === null, "the overlay hidden", LIMIT_MS);
    await driver.switchTo(mainHandle);
  });

  it("keeps the last dictation for Settings, whose Copy puts it on the clipboard", async () => {
    await driver.switchTo(mainHandle);
    // Through the app's own links: the last dictation lives in the page's memory, which a reload loses.
    const clickByText = (css, text) =>
      eventually(() => driver.execute("const e = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]); e?.click(); return e !== undefined;", css, text), `"${text}"`, LIMIT_MS);
    await clickByText("a", "Settings");
    await clickByText("button, a", "Dictation");
    const copy = await eventually(() => driver.execute("return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Copy') ?? null;"), "Copy", LIMIT_MS);
    assert.ok((await driver.execute("return document.querySelector('.dictated-text').textContent;")) === "hello from the dictation");
    await driver.click(copy);
    await eventually(() => driver.execute("return document.body.textContent.includes('Copied.');"), "Copied.");
    assert.equal(await invoke("plugin:clipboard-manager|read_text"), "hello from the dictation");
    await photographWindow(driver, "dictation/settings");
  });

  it("without the preview types the batch answer", async () => {
    await driver.switchTo(mainHandle);
    const preview = await eventually(() => driver.execute("return [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === 'Live preview')?.control ?? null;"), "Live preview");
    await driver.click(preview);
    await eventually(async () => JSON.parse(await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8")).dictation.live_preview === false, "the preview turned off");
    provider.batchWords(["typed", "from", "the", "file"]);
    const connections = provider.connections.length;
    await keys.send(`focus ${fixtureId}`);
    // The entry emptied first (Control+A, BackSpace): this dictation's text alone is then in it.
    await keys.tap(["Control_L", "a"]);
    await keys.tap(["BackSpace"]);
    await eventually(async () => (await typed()) === "\n", "the emptied entry");
    await hold();
    await barShowing("recording");
    // Without the preview the bar stays collapsed: the level and the controls, drawn in a window fitted to them.
    await driver.executeAsync("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));");
    await driver.screenshot(await screenshotPath("dictation/floating-bar-collapsed.png"));
    execFileSync(XSHOT, [await screenshotPath("dictation/floating-bar-collapsed-screen.png")]);
    await pulse.speak("typed from the file");
    await letGo();
    await eventually(async () => (await typed()) === "typed from the file\n", "the batch text typed", LIMIT_MS);
    assert.equal(provider.connections.length, connections, "no preview connection");
    assert.ok(provider.batchRequests.length >= 1);
    await driver.switchTo(mainHandle);
  });

  // Last: the window system's move of the bar may keep its grab a while after the drag.
  it("moves the bar by its controls; Escape mid-dictation cancels and types nothing", async () => {
    await driver.switchTo(mainHandle);
    const before = await typed();
    await hold();
    await barShowing("recording");
    // Dragging the controls moves the bar's X window, once it has the size of the controls it shows.
    let seen = null;
    const bar = await eventually(async () => {
      const rect = await driver.windowRect();
      seen = { rect, windows: xWindows() };
      return seen.windows.find((w) => w.width === rect.width && w.height === rect.height && Math.abs(w.x - rect.x) < 2) ?? null;
    }, "the bar's X window", LIMIT_MS).catch(() => assert.fail(JSON.stringify(seen)));
    const grip = await driver.execute("const r = document.querySelector('.bar-controls').getBoundingClientRect(); return { x: r.left + 10, y: r.top + r.height / 2 };");
    const from = { x: Math.round(bar.x + grip.x), y: Math.round(bar.y + grip.y) };
    assert.equal(await keys.send(`press ${from.x} ${from.y}`), "ok");
    // The page asks for the drag from its pointerdown; the window system takes it from where the pointer is then.
    await new Promise((done) => setTimeout(done, 400));
    for (let step = 1; step <= 10; step++) {
      await new Promise((done) => setTimeout(done, 40));
      assert.equal(await keys.send(`move ${from.x - 12 * step} ${from.y - 8 * step}`), "ok");
    }
    // The window system may take the drag over late: the last point once more before letting go.
    await new Promise((done) => setTimeout(done, 300));
    assert.equal(await keys.send(`move ${from.x - 120} ${from.y - 80}`), "ok");
    assert.equal(await keys.send("release"), "ok");
    const moved = await eventually(() => {
      const now = xWindows().find((w) => w.id === bar.id);
      return now && (now.x !== bar.x || now.y !== bar.y) ? now : null;
    }, "the bar moved", LIMIT_MS);
    assert.ok(Math.abs(moved.x - (bar.x - 120)) <= 4 && Math.abs(moved.y - (bar.y - 80)) <= 4, JSON.stringify({ bar, moved }));
    await pulse.speak("this is never typed");
    assert.equal(await keys.send("down Escape"), "ok");
    assert.equal(await keys.send("up Escape"), "ok");
    await letGo();
    await eventually(() => overlayWindow() === null, "the overlay hidden after the cancel", LIMIT_MS);
    await new Promise((done) => setTimeout(done, 1500));
    assert.equal(await typed(), before);
    // The windows logged no console error all along.
    assert.doesNotMatch(app.stderr.join(""), /ERROR corvane\.webview\.console/);
    await driver.switchTo(mainHandle);
  });
});
