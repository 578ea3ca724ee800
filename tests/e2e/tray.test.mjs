// The tray icon as the desktop's tray host sees it: the real executable's GTK windows on a private X
// server (under xvfb-run) and a fake StatusNotifierWatcher on a private session bus, which reads the
// icon's label and its menu back over D-Bus and clicks the menu's entries. A calendar event 12 minutes
// ahead reaches the label and the agenda; "Hide" (and closing the window) unmaps the main window, the
// first close with a notice that Brevanto is still running in the tray (its whole message shown),
// "Open Brevanto" maps it again;
// "Settings" opens the settings page, whose "Show tray icon" switch hides and shows the icon; a second
// launch brings the hidden main window forward, and builds none once the window is gone; and "Quit
// Completely…" with the dialog confirmed ends the process with 0. Notes generated while the window shows
// their session's page are not announced; those that end once it is closed into the tray are (a drawn
// notice beside the one of closing). While a session records (on a
// private PulseAudio server), the label names it only while the app is unlocked (the lock on in
// settings.json, the unlock answered by the fake polkit authority). Without a tray host, closing the
// main window quits with 0.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { startFakeLlm } from "./fake-llm.mjs";
import { DESKTOP_ORIGIN, eventually, openDesktopSession, photographWindow, withSettings } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { startSessionBusWithTrayHost, startSystemBusWithPolkit } from "./session-bus.mjs";
import { drawnPopups, photographScreen, xkeysClient } from "./xkeys.mjs";

/** The top-level X windows titled `title`: id, size, position and whether they are mapped. */
function windowsTitled(title) {
  const tree = execFileSync("xwininfo", ["-root", "-children"], { encoding: "utf8" });
  const found = [];
  for (const line of tree.split("\n")) {
    const match = /^\s+(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/.exec(line);
    if (!match || match[2] !== title) continue;
    const info = execFileSync("xwininfo", ["-id", match[1]], { encoding: "utf8" });
    found.push({
      id: match[1],
      width: Number(match[3]),
      height: Number(match[4]),
      x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]),
      y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]),
      mapped: /Map State: IsViewable/.test(info),
    });
  }
  return found;
}

const mainWindow = () => windowsTitled("Brevanto").find((w) => w.width >= 600);

/** The executable's windows on a private bus (with or without the tray host) and an X client for keys,
 * once the main window is connected; `stop` ends them all. `env` and `options` are openDesktopSession's. */
async function openTrayDesktop({ host, env = {}, options = {} }) {
  const bus = await startSessionBusWithTrayHost({ host });
  const keys = xkeysClient();
  const { app, session: driver, close } = await openDesktopSession({ ...bus.env, ...env }, options);
  const stop = async () => {
    keys.close();
    try {
      await close();
    } finally {
      await bus.stop(); // a live bus would keep the test process running
    }
  };
  await eventually(() => driver.execute(`return document.querySelector(".status")?.textContent.includes("Connected") ?? false;`), "the connected main window", 30_000);
  return { bus, keys, app, driver, stop };
}

/** The process's end within 15 s, or a failure that shows its last output. */
async function ended(app) {
  const outcome = await Promise.race([app.exited, new Promise((done) => setTimeout(() => done(null), 15_000))]);
  assert.ok(outcome, `the process still runs\n${app.stderr.join("").slice(-2000)}`);
  return { code: outcome.code, signal: outcome.signal };
}

describe("the tray icon on a desktop with a tray host", () => {
  let bus;
  let keys;
  let app;
  let driver;
  let stop;

  let logsDir;

  before(async () => {
    ({ bus, keys, app, driver, stop } = await openTrayDesktop({ host: true }));
    logsDir = await driver.executeAsync(`const { tracingCommands } = await import("/assets/bindings.js"); return await tracingCommands.logsDir();`);
  });

  after(async () => {
    await stop?.();
  });

  it("shows an event 12 minutes ahead in its label and agenda", async () => {
    const start = Date.now() + 12 * 60_000 + 40_000;
    await driver.executeAsync(
      `const { dbCommands } = await import("/assets/bindings.js");
       await dbCommands.execute("INSERT INTO events (id, title, started_at, ended_at) VALUES (?, ?, ?, ?)", args);`,
      "e2e-event",
      "Design review",
      new Date(start).toISOString(),
      new Date(start + 30 * 60_000).toISOString(),
    );
    const label = await eventually(async () => {
      const answer = await bus.ask("label");
      return answer.label === "Design review \u2022 in 12m" ? answer : null;
    }, "the countdown label", 20_000);
    assert.equal(label.status, "Active");
    const { layout } = await bus.ask("layout");
    const labels = layout.filter((e) => e.type !== "separator").map((e) => e.label);
    assert.ok(labels.includes("Open Brevanto"), JSON.stringify(labels));
    const entry = labels.find((l) => l.startsWith("Design review \u00b7 "));
    assert.ok(entry, JSON.stringify(labels));
    assert.ok(labels.includes("Today") || labels.includes("Tomorrow"), JSON.stringify(labels));
    for (const wanted of ["Start a new meeting", "Show meetings in the tray", "Settings", "Hide", "Quit Completely\u2026"]) assert.ok(labels.includes(wanted), wanted);
    await photographWindow(driver, "desktop/tray-main-window");
  });

  it("hides and shows the main window from its menu, and hides it when it is closed", async () => {
    assert.equal(mainWindow()?.mapped, true);
    assert.deepEqual(await bus.ask("click Hide"), { clicked: "Hide" });
    await eventually(() => mainWindow()?.mapped === false, "the main window unmapped");
    assert.deepEqual(await bus.ask("click Open Brevanto"), { clicked: "Open Brevanto" });
    await eventually(() => mainWindow()?.mapped === true, "the main window mapped again");
    // Closing it hides it too, while the icon offers the way back, and the first time a notice says so.
    assert.equal(await keys.send(`close ${mainWindow().id}`), "ok");
    await eventually(() => mainWindow()?.mapped === false, "the closed main window unmapped");
    assert.equal(app.child.exitCode, null);
    const [notice] = await eventually(() => (drawnPopups().length === 1 ? drawnPopups() : null), "the notice that Brevanto is still running", 20_000);
    await photographScreen("desktop/tray-closed-notice.png");
    // Its three sentences wrap in the popup, which grows to hold them (one line of them is 64 high).
    assert.ok(notice.height >= 64 + 3 * 12, `the notice is ${notice.width}x${notice.height}: its message is cut`);
    assert.deepEqual(await bus.ask("click Open Brevanto"), { clicked: "Open Brevanto" });
    await eventually(() => mainWindow()?.mapped === true, "the main window back");
    // Closed again, it is not said again (app.log, once the process has ended, holds one notice).
    assert.equal(await keys.send(`close ${mainWindow().id}`), "ok");
    await eventually(() => mainWindow()?.mapped === false, "the main window closed again");
    assert.deepEqual(await bus.ask("click Open Brevanto"), { clicked: "Open Brevanto" });
    await eventually(() => mainWindow()?.mapped === true, "the main window back again");
  });

  it("opens Settings from its menu, where \"Show tray icon\" hides and shows the icon", async () => {
    assert.deepEqual(await bus.ask("click Settings"), { clicked: "Settings" });
    await eventually(async () => new URL(await driver.currentUrl()).pathname === "/app/settings", "the settings page");
    const toggle = await eventually(
      () => driver.execute(`return [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === "Show tray icon")?.control ?? null;`),
      "the Show tray icon switch",
      20_000,
    );
    assert.equal(await driver.property(toggle, "checked"), true);
    await photographWindow(driver, "desktop/tray-settings");
    await driver.click(toggle);
    await eventually(async () => (await bus.ask("label")).status === "Passive", "the icon hidden");
    await driver.click(toggle);
    await eventually(async () => (await bus.ask("label")).status === "Active", "the icon shown again");
  });

  it("brings the hidden main window forward at a second launch, and builds none once it is gone", async () => {
    assert.deepEqual(await bus.ask("click Hide"), { clicked: "Hide" });
    await eventually(() => mainWindow()?.mapped === false, "the main window unmapped");
    assert.equal((await app.launchAgain([])).code, 0);
    await eventually(() => mainWindow()?.mapped === true, "the main window brought forward");

    // A note window keeps the app running once the main window is gone (its page destroys it).
    const mainId = mainWindow().id;
    await driver.executeAsync(`const { windowsCommands } = await import("/assets/bindings.js");
       await windowsCommands.windowShow({ type: "note", value: "second-launch" });`);
    const note = await eventually(() => windowsTitled("Brevanto").find((w) => w.id !== mainId && w.mapped), "the note window", 20_000);
    const others = () => windowsTitled("Brevanto").filter((w) => w.id !== note.id && w.mapped);
    // The script's own window goes: WebDriver may lose its answer ("Could not parse script result").
    await driver
      .execute(`import("/assets/bindings.js").then(({ windowsCommands }) => windowsCommands.windowDestroy({ type: "main" })); return true;`)
      .catch((error) => assert.match(String(error.message), /Could not parse script result|no such window/));
    await eventually(() => !windowsTitled("Brevanto").some((w) => w.id === mainId), "the main window gone");
    assert.equal((await app.launchAgain([])).code, 0);
    // A window would be there within milliseconds of the hand-over.
    await new Promise((done) => setTimeout(done, 2000));
    assert.deepEqual(others(), [], "no window built by the second launch");
    assert.equal(app.child.exitCode, null);
    // The tray's own "Open Brevanto" still builds one.
    assert.deepEqual(await bus.ask("click Open Brevanto"), { clicked: "Open Brevanto" });
    await eventually(() => others().length === 1, "the main window built from the tray", 20_000);
  });

  it("quits completely once the dialog is confirmed, with exit code 0", async () => {
    assert.deepEqual(await bus.ask("click Quit Completely\u2026"), { clicked: "Quit Completely\u2026" });
    const dialog = await eventually(() => windowsTitled("Quit Brevanto Completely?").find((w) => w.mapped), "the quit dialog");
    // No window manager gives the dialog the focus: the test does. Return is the dialog's default.
    assert.equal(await keys.send(`focus ${dialog.id}`), "ok");
    assert.equal(await keys.send("down Return"), "ok");
    assert.equal(await keys.send("up Return"), "ok");
    assert.deepEqual(await ended(app), { code: 0, signal: null });
    const log = await readFile(join(logsDir, "app.log"), "utf8");
    assert.equal(log.split("\n").filter((line) => / show /.test(line) && line.includes("tray-close-keeps-running")).length, 1, "one notice of closing into the tray");
  });
});

describe("the notes ready notice once the window is closed into the tray", () => {
  const SESSION = "c7a10000-0000-4000-8000-0000000000e2";
  let llm;
  let app;
  let driver;
  let keys;
  let stop;

  before(async () => {
    llm = await startFakeLlm();
    const settings = { ai: { current_llm_provider: "openai", current_llm_model: "fake-large", llm_base_urls: { openai: llm.url } } };
    ({ app, driver, keys, stop } = await openTrayDesktop({ host: true, options: { prepareHome: withSettings(settings) } }));
    const invoke = (cmd, args) => driver.executeAsync(`const bridge = await import("/assets/bridge.js"); return await bridge.invoke(arguments[0], arguments[1]);`, cmd, args);
    await invoke("plugin:store2|set_secret", { scope: "llm", key: "openai", value: "sk-e2e-tray-notes" });
    const words = JSON.stringify([{ id: "w1", text: "We ship on Friday.", start_ms: 0, end_ms: 900, channel: 0 }]);
    await invoke("plugin:db|execute", { sql: "INSERT INTO sessions (id, title, started_at) VALUES (?, 'Launch review', '2026-03-02T10:00:00Z')", params: [SESSION] });
    await invoke("plugin:db|execute", {
      sql: "INSERT INTO transcripts (id, session_id, provider, model, started_at_ms, words_json) VALUES ('tn-tr', ?, 'deepgram', 'nova-3', 0, ?)",
      params: [SESSION, words],
    });
  });

  after(async () => {
    await stop?.();
    await llm?.close();
  });

  const inPage = (script, what, ...args) => eventually(() => driver.execute(script, ...args), what, 30_000);
  // A click lands where the button is when it is sent: while the page's panels still load around it, the
  // button may move away first. The page is pressed again until the model is asked (the button is
  // disabled once generating, so a click that landed is not repeated).
  const press = async (text) => {
    await inPage(`return document.body.innerText.includes("Drop files here");`, "the session page's panels loaded");
    const asked = llm.prompts().length;
    const button = `return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0] && !b.disabled) ?? null;`;
    await eventually(async () => {
      if (llm.prompts().length > asked) return true;
      const found = await driver.execute(button, text);
      if (found) await driver.click(found);
      return llm.prompts().length > asked || null;
    }, `the model asked after "${text}"`, 30_000);
  };

  it("tells nothing while the window shows the notes being written, and tells once it is closed into the tray", async () => {
    await driver.navigate(`${DESKTOP_ORIGIN}/app/session/${SESSION}`);
    llm.script({ chunks: ["# Decisions\n", "- Ship on Friday\n"] });
    await press("Generate notes");
    await inPage(`return document.body.innerText.includes("Ship on Friday");`, "the notes written on the page");

    // Generated again, and while the answer comes the user closes the window into the tray.
    let answerRest;
    llm.script({ chunks: ["# Decisions\n", "- Ship on Monday\n"], holdUntil: new Promise((done) => (answerRest = done)) });
    const asked = llm.prompts().length;
    await press("Generate notes");
    await eventually(() => llm.prompts().length > asked, "the second notes' request");
    assert.equal(await keys.send(`close ${mainWindow().id}`), "ok");
    await eventually(() => mainWindow()?.mapped === false, "the closed main window unmapped");
    await inPage(`return document.visibilityState === "hidden";`, "the closed window's page hidden");
    // The first close is told (Brevanto is still running in the tray); the notes' notice comes beside it.
    const [closedNotice] = await eventually(() => (drawnPopups().length === 1 ? drawnPopups() : null), "the notice of closing into the tray", 20_000);
    answerRest();
    await eventually(() => drawnPopups().some((popup) => popup.id !== closedNotice.id), "the notes ready notice", 20_000);
    await photographScreen("desktop/tray-notes-ready.png");

    // One notes notice in all, the one of the hidden window (app.log, complete once the process ended).
    const logsDir = await driver.executeAsync(`const { tracingCommands } = await import("/assets/bindings.js"); return await tracingCommands.logsDir();`);
    app.child.kill("SIGTERM");
    assert.deepEqual(await ended(app), { code: 0, signal: null });
    const shown = (await readFile(join(logsDir, "app.log"), "utf8")).split("\n").filter((line) => / show /.test(line) && line.includes("notes:"));
    assert.equal(shown.length, 1, shown.join("\n"));
  });
});

describe("the tray's label while recording with the app lock on", () => {
  const TITLE = "Board review";
  let pulse;
  let polkit;
  let bus;
  let driver;
  let stop;

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    polkit = await startSystemBusWithPolkit();
    // The app lock as Settings > Privacy stores it once the user confirmed.
    const prepareHome = async (home) => {
      const dir = join(home, "data", "brevanto");
      await mkdir(dir, { recursive: true });
      await writeFile(join(dir, "settings.json"), JSON.stringify({ general: { lock_app: true } }));
    };
    ({ bus, driver, stop } = await openTrayDesktop({ host: true, env: { ...pulse.env, ...polkit.env }, options: { prepareHome } }));
  });

  after(async () => {
    await stop?.();
    await polkit?.stop();
    await pulse?.stop();
  });

  const inPage = (script, what, ...args) => eventually(() => driver.execute(script, ...args), what, 30_000);
  // As a user does, once the button stands still: the page drawn after the unlock lays its sections
  // out as their queries answer, and a click aimed while it moved missed its button.
  const press = async (text) => {
    const button = await inPage(`return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0] && !b.disabled) ?? null;`, `the button "${text}"`, text);
    const where = () => driver.execute("const r = arguments[0].getBoundingClientRect(); return `${r.x},${r.y},${r.width},${r.height}`;", button);
    // Two reads 200 ms apart that agree.
    let last = null;
    await eventually(async () => {
      const now = await where();
      const steady = now === last;
      last = now;
      return steady;
    }, `the button "${text}" standing still`, 10_000, 200);
    await driver.click(button);
  };
  const label = async () => (await bus.ask("label")).label;

  it("names the recorded session only while the app is unlocked", async () => {
    await driver.navigate(`${DESKTOP_ORIGIN}/app`);
    await press("New session");
    const field = await inPage(`return document.querySelector('[aria-label="Session title"]');`, "the session's title field");
    await driver.type(field, TITLE);
    await press("Record");
    await press("Record audio only");
    await inPage(`return document.body.textContent.includes("Recording, without live transcription");`, "the recording");
    await eventually(async () => (await label()) === TITLE, "the session's title in the tray's label", 20_000);

    // Hiding the window locks the app: the label, shown to anyone who sees the screen, names nothing.
    assert.deepEqual(await bus.ask("click Hide"), { clicked: "Hide" });
    await eventually(async () => (await label()) === "", "the label emptied by the lock", 20_000);
    await polkit.answer("deny");
    assert.deepEqual(await bus.ask("click Open Brevanto"), { clicked: "Open Brevanto" });
    await eventually(() => polkit.checks.length === 1, "the unlock asked for");
    await inPage(`return document.body.textContent.includes("Brevanto is locked");`, "the lock screen");
    assert.equal(await label(), "", "still locked: still nothing named");

    await polkit.answer("allow");
    await press("Unlock");
    await eventually(async () => (await label()) === TITLE, "the title back once unlocked", 20_000);
    await press("Stop");
    await inPage(`return document.body.textContent.includes("Not recording");`, "the recording stopped");
    await eventually(async () => (await label()) === "", "no title once the recording stopped", 20_000);
  });
});

describe("the main window on a desktop without a tray host", () => {
  let keys;
  let app;
  let stop;

  before(async () => {
    ({ keys, app, stop } = await openTrayDesktop({ host: false }));
  });

  after(async () => {
    await stop?.();
  });

  it("quits when it is closed, since nothing could bring it back", async () => {
    // The window manager's close button, which hides the window where a tray icon shows.
    assert.equal(await keys.send(`close ${mainWindow().id}`), "ok");
    assert.deepEqual(await ended(app), { code: 0, signal: null });
  });
});
