// The desktop window as a user meets it: the real executable's GTK/WebKit windows on a private X server
// (the test runs under xvfb-run), driven through WebKitGTK's WebDriver, against a fake live provider on
// a private PulseAudio server. First start, the settings, a new session, Record, live words, the
// floating bar window at its own size, its way back to the hidden main window, Stop, a reload; the Advanced settings, a session's tags, history
// and a proposal, and the sidebar's lists. Each screen's computed styles must be the
// stylesheet's (not the browser's defaults), and each is photographed light and dark, narrow and wide.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { results, startFakeProvider } from "./fake-provider.mjs";
import { DESKTOP_ORIGIN, eventually, openDesktopSession, photographWindow, rows, screenshotPath, writeAppDb } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { startFakeLlm } from "./fake-llm.mjs";
import { answerDialog, photographScreen, xkeysClient } from "./xkeys.mjs";

// Audio has to reach the provider through the capture pipeline and the listener's connection first.
const AUDIO_LIMIT_MS = 20_000;
const KEY = "e2e-desktop-key-3187";
const MICROPHONE = "Microphone";

// What the stylesheet decides on the main window's frame and a session's panels, read in the page. A
// colour is compared with what the stylesheet's own variable resolves to in a probe element, so that
// a missing stylesheet (no variable: a transparent probe) cannot match.
const READ_STYLES = `
  const style = (selector) => { const e = document.querySelector(selector); return e ? getComputedStyle(e) : null; };
  const resolve = (property, value) => {
    const probe = document.createElement("div");
    probe.style[property] = value;
    document.body.append(probe);
    const resolved = getComputedStyle(probe)[property];
    probe.remove();
    return resolved;
  };
  const sidebar = style(".sidebar");
  const panel = style(".notes-panel");
  const title = document.querySelector(".session-header h1");
  return {
    rules: [...document.styleSheets].reduce((n, sheet) => n + sheet.cssRules.length, 0),
    sidebarBackground: sidebar?.backgroundColor ?? null,
    sidebarVariable: resolve("backgroundColor", "var(--sidebar)"),
    navListStyle: style(".nav-list")?.listStyleType ?? null,
    navLinkDecoration: style(".nav-list a")?.textDecorationLine ?? null,
    notesBorder: panel ? [panel.borderTopWidth, panel.borderTopStyle, panel.borderTopColor].join(" ") : null,
    borderVariable: resolve("borderTopColor", "var(--border)"),
    hiddenTitleWidth: title ? title.getBoundingClientRect().width : null,
  };`;

/** Writes the X server's whole screen to `<name>.png` below the output folder. */
const xshot = (name) => photographScreen(`${name}.png`);

/** The viewable top-level X window whose top-left corner is at (x, y): its size and colour depth, as the X server has them. */
function xWindowAt(x, y) {
  const tree = execFileSync("xwininfo", ["-root", "-children"], { encoding: "utf8" });
  for (const line of tree.split("\n")) {
    const match = /^\s+(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)$/.exec(line);
    if (!match || Number(match[6]) !== x || Number(match[7]) !== y) continue;
    const info = execFileSync("xwininfo", ["-id", match[1]], { encoding: "utf8" });
    if (!/Map State: IsViewable/.test(info)) continue;
    return { width: Number(match[2]), height: Number(match[3]), depth: Number(/Depth: (\d+)/.exec(info)[1]) };
  }
  throw new Error(`no X window at +${x}+${y}:\n${tree}`);
}

// The floating bar's parts as its page lays them out: the controls' pill, "Open Brevanto", the caption
// panel, the window's inner size.
const READ_BAR_PARTS = `
  const box = (e) => { if (!e) return null; const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }; };
  return {
    pill: box(document.querySelector(".bar-controls")),
    open: box(document.querySelector('button[aria-label="Open Brevanto"]')),
    captions: box(document.querySelector(".bar-bubbles")),
    captionButton: document.querySelector('button[aria-label="Captions"]') !== null,
    viewport: [innerWidth, innerHeight],
  };`;

/** Checks the frame's styles, and those of a session's panels when `session` is set. */
async function assertStyled(driver, { session = false } = {}) {
  const styles = await driver.execute(READ_STYLES);
  assert.ok(styles.rules > 0, `the stylesheet has no rules in the window: ${JSON.stringify(styles)}`);
  assert.notEqual(styles.sidebarVariable, "rgba(0, 0, 0, 0)", JSON.stringify(styles));
  assert.equal(styles.sidebarBackground, styles.sidebarVariable, JSON.stringify(styles));
  assert.equal(styles.navListStyle, "none", JSON.stringify(styles));
  assert.equal(styles.navLinkDecoration, "none", JSON.stringify(styles));
  if (session) {
    assert.equal(styles.notesBorder, `1px solid ${styles.borderVariable}`, JSON.stringify(styles));
    assert.equal(styles.hiddenTitleWidth, 1, `the session's heading is for screen readers only: ${JSON.stringify(styles)}`);
  }
}

describe("the desktop window", () => {
  let pulse;
  let provider;
  let llm;
  let app;
  let driver; // the WebDriver session
  let close;
  let mainHandle;
  let keys; // key presses on the X server, for the back end's own dialogs

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    provider = await startFakeProvider();
    llm = await startFakeLlm();
    ({ app, session: driver, close } = await openDesktopSession(pulse.env));
    keys = xkeysClient();
    mainHandle = await driver.windowHandle();
  });

  after(async () => {
    keys?.close();
    await close?.();
    await provider?.close();
    await llm?.close();
    await pulse?.stop();
  });

  /**
   * Waits until `script` (a function body run in the page) gives a truthy value, and gives it. The
   * window renders in software under Xvfb: on a loaded machine a screen can take several seconds.
   */
  const waitInPage = (script, what, limitMs = 20_000, ...args) =>
    eventually(() => driver.execute(script, ...args), what, limitMs);
  /** The first element matching `css` whose text is `text` (or contains it, unless `exact`). */
  const byText = (css, text, { exact = true, limitMs } = {}) =>
    waitInPage(
      `return [...document.querySelectorAll(arguments[0])].find((e) => arguments[2] ? e.textContent.trim() === arguments[1] : e.textContent.includes(arguments[1])) ?? null;`,
      `${css} "${text}"`,
      limitMs,
      css,
      text,
      exact,
    );
  /** The control labelled `text`, by its <label> or its aria-label. */
  const byLabel = (text) =>
    waitInPage(
      `return [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === arguments[0])?.control
        ?? document.querySelector('[aria-label="' + CSS.escape(arguments[0]) + '"]');`,
      `the control "${text}"`,
      10_000,
      text,
    );
  // A yes or no, not the element: the status line is drawn again as the bridge connects and the
  // database opens, and an element held across that is stale.
  const connected = (limitMs) =>
    waitInPage(
      `return [...document.querySelectorAll(".status")].some((e) => e.textContent.trim() === "Connected");`,
      'the status "Connected"',
      limitMs,
    );
  const visit = async (path) => {
    await driver.navigate(`${DESKTOP_ORIGIN}${path}`);
    await connected();
  };
  const fill = async (label, text) => {
    const field = await byLabel(label);
    await driver.clear(field);
    await driver.type(field, text);
    return field;
  };
  const choose = async (label, value) => {
    const select = await byLabel(label);
    await waitInPage("return !arguments[0].disabled;", `${label} enabled`, 10_000, select);
    const [option] = await driver.execute("return [...arguments[0].options].filter((o) => o.value === arguments[1] || o.text === arguments[1]);", select, value);
    assert.ok(option, `${label} offers ${value}`);
    await driver.click(option);
  };
  const settings = async () => JSON.parse(await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8").catch(() => "{}"));
  // Every tab bar holds its tabs: a bar shorter than its content scrolls, with arrows of its own.
  const tabBarsFit = () =>
    driver.execute(
      "return [...document.querySelectorAll('[role=\"tablist\"]')].every((bar) => bar.scrollHeight <= bar.clientHeight && bar.scrollWidth <= bar.clientWidth);",
    );
  const sessionIdOfUrl = async () => decodeURIComponent(new URL(await driver.currentUrl()).pathname.split("/").pop());

  it("starts on the styled session list in the GTK window", async () => {
    assert.match(await driver.currentUrl(), /^brevanto:\/\/localhost\/app/);
    await connected(30_000);
    await byText("h1", "Sessions");
    await byText("p, div", "No sessions yet", { exact: false });
    await assertStyled(driver);
    await photographWindow(driver, "desktop/sessions-empty");
  });

  it("takes provider, server address, key and microphone from Settings", async () => {
    await driver.click(await byText(".nav-list a", "Settings"));
    await byText('[role="tab"]', "General");
    await assertStyled(driver);
    assert.ok(await tabBarsFit(), "the Settings tabs fit their bar: no scrolling, no arrows");
    await photographWindow(driver, "desktop/settings-general");
    // The foot of the page: usage data and updates.
    await driver.execute("const b = [...document.querySelectorAll('button')].find((x) => x.textContent === 'Check for updates'); b.scrollIntoView({ block: 'center' });");
    await photographWindow(driver, "desktop/settings-general-updates");
    await driver.execute("window.scrollTo(0, 0); document.querySelector('main')?.scrollTo?.(0, 0);");

    await driver.click(await byText('[role="tab"]', "Transcription"));
    await choose("Provider", "deepgram");
    await byText("p, span, div", "Saved.", { exact: false });
    // Leaving the field asks in the back end's own dialog (photographed): Return declines, as the focus
    // rests on "Keep the current server", and the field takes the old address back; Tab and Return confirm.
    const dialogTitle = "Send Deepgram requests to a new server?";
    await fill("Server address", provider.baseUrl);
    await driver.click(await byLabel("Deepgram API key"));
    await byText("p, span, div", "Waiting for your confirmation…");
    await answerDialog(keys, dialogTitle, ["Return"], "desktop/settings-address-dialog.png");
    await byText("p, span, div", "The Deepgram server address was not changed", { exact: false });
    await waitInPage("return arguments[0].value === '';", "the old address back in the field", 10_000, await byLabel("Server address"));
    assert.equal((await settings()).ai?.stt_base_urls?.deepgram, undefined);
    await fill("Server address", provider.baseUrl);
    await driver.click(await byLabel("Deepgram API key"));
    await answerDialog(keys, dialogTitle, ["Tab", "Return"]);
    await eventually(async () => (await settings()).ai?.stt_base_urls?.deepgram === provider.baseUrl, "the server address saved");
    await fill("Deepgram API key", KEY);
    await driver.click(await byText("button", "Save key"));
    await byText("p, span, div", "Deepgram key saved", { exact: false });
    assert.equal(await driver.property(await byLabel("Server address"), "value"), provider.baseUrl);
    await photographWindow(driver, "desktop/settings-transcription");

    // Spoken languages that are no codes are named and not saved; a language's name is saved as its code.
    await fill("Spoken languages", "english, zz");
    await driver.click(await byLabel("Vocabulary"));
    await byText('[role="alert"]', '"zz" is not a language code.', { exact: false });
    assert.equal((await settings()).language?.spoken_languages ?? "[]", "[]");
    await photographWindow(driver, "desktop/settings-languages-refused");
    await fill("Spoken languages", "English");
    await driver.click(await byLabel("Vocabulary"));
    await eventually(async () => (await settings()).language?.spoken_languages === '["en"]', "the language saved as its code");

    await driver.click(await byText('[role="tab"]', "Audio"));
    await choose("Microphone", MICROPHONE);
    await byText("p, span, div", "Saved.", { exact: false });
    await photographWindow(driver, "desktop/settings-audio");

    await driver.refresh();
    await byText('[role="tab"][aria-selected="true"]', "Audio");
    await waitInPage("return arguments[0].value === arguments[1];", "the microphone kept over a reload", 10_000, await byLabel("Microphone"), MICROPHONE);
  });

  it("records a session: Record, live words, the floating bar, Stop, and all of it over a reload", async () => {
    await driver.click(await byText("button", "New session"));
    const title = await byLabel("Session title");
    await driver.type(title, "Design review");
    const sessionId = await sessionIdOfUrl();
    const notes = await byLabel("Notes");
    await driver.click(notes);
    await driver.type(notes, "Decide the colour of the record button");
    await assertStyled(driver, { session: true });

    await driver.click(await byText("button", "Record"));
    await byText("button", "Stop");
    const connection = await eventually(
      () => provider.connections.find((c) => c.binaryBytes > 0),
      "audio at the provider",
      AUDIO_LIMIT_MS,
    );
    assert.equal(connection.request.headers.authorization, `Token ${KEY}`);
    await byText('[role="status"]', "Recording · Connected to Deepgram", { exact: false, limitMs: AUDIO_LIMIT_MS });

    // The level meter is drawn, and follows what the microphone hears.
    const meter = await byLabel("Input level");
    const box = await driver.execute("const r = arguments[0].getBoundingClientRect(); return [r.width, r.height];", meter);
    assert.ok(box[0] >= 20 && box[1] >= 2, `the level meter's box: ${box}`);
    const levels = new Set();
    let speaking = true;
    const speech = pulse.speak("Good morning everyone. Let us look at the new design together.").finally(() => (speaking = false));
    while (speaking) {
      levels.add(Number(await driver.execute("return arguments[0].getAttribute('aria-valuenow');", meter)));
      await new Promise((done) => setTimeout(done, 50));
    }
    await speech;
    assert.ok(levels.size >= 3 && Math.max(...levels) >= 20, `levels while speaking: ${[...levels].join(", ")}`);

    provider.sendText(connection, results(["Good", "morning", "everyone."], 0, 0.5));
    await byText(".live-text", "Good morning everyone.", { exact: false });
    await byText(".transcript", "Good morning everyone.", { exact: false });
    await assertStyled(driver, { session: true });
    await photographWindow(driver, "desktop/session-recording");

    // The floating bar: its own window, photographed at the size the window manager gave it.
    const barHandle = await eventually(async () => (await driver.windowHandles()).find((h) => h !== mainHandle), "the floating bar window");
    await driver.switchTo(barHandle);
    await waitInPage("return document.querySelector('main[aria-label=\"Floating bar\"] button');", "the floating bar's controls");
    const bar = await driver.execute(`
      const main = document.querySelector('main[aria-label="Floating bar"]');
      const stop = main.querySelector('button[aria-label="Stop"]');
      const stopBox = stop.getBoundingClientRect();
      const meter = main.querySelector('[role="meter"]');
      const meterBox = meter?.getBoundingClientRect();
      return {
        rules: [...document.styleSheets].reduce((n, sheet) => n + sheet.cssRules.length, 0),
        display: getComputedStyle(main.querySelector(".bar-controls")).display,
        stopRadius: getComputedStyle(stop).borderTopLeftRadius,
        stop: [stopBox.left, stopBox.top, stopBox.right, stopBox.bottom],
        meter: meter ? [meterBox.width, meterBox.height, getComputedStyle(meter).backgroundColor] : null,
        viewport: [innerWidth, innerHeight],
      };`);
    assert.ok(bar.rules > 0, `the bar's stylesheet: ${JSON.stringify(bar)}`);
    assert.equal(bar.display, "flex", JSON.stringify(bar));
    assert.notEqual(bar.stopRadius, "0px", JSON.stringify(bar));
    // Stop lies wholly inside the bar's window, whatever size the window manager gave it.
    const [left, top, right, bottom] = bar.stop;
    assert.ok(left >= 0 && top >= 0 && right <= bar.viewport[0] && bottom <= bar.viewport[1] && right > left, `Stop within the bar: ${JSON.stringify(bar)}`);
    if (bar.meter) {
      assert.ok(bar.meter[0] > 0 && bar.meter[1] > 0, `the bar's level meter is drawn: ${JSON.stringify(bar)}`);
      assert.notEqual(bar.meter[2], "rgba(0, 0, 0, 0)", JSON.stringify(bar));
    }
    for (const scheme of ["light", "dark"]) {
      await driver.execute("document.documentElement.dataset.theme = arguments[0];", scheme);
      await driver.executeAsync("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));");
      await driver.screenshot(await screenshotPath(`desktop/floating-bar-${scheme}.png`));
    }

    // The bar's X window and its page's parts, once `holds` them (else the last ones read, in the failure).
    const barWhen = async (what, holds) => {
      let seen = null;
      await eventually(async () => {
        const rect = await driver.windowRect();
        seen = { rect, x: xWindowAt(rect.x, rect.y), parts: await driver.execute(READ_BAR_PARTS) };
        return holds(seen);
      }, what, 10_000).catch(() => assert.fail(`${what}: ${JSON.stringify(seen)}`));
      return seen;
    };
    // The collapsed bar's window is its controls' pill and nothing more, as the X server has the window;
    // "Open Brevanto" is a target as large as the other controls.
    const collapsed = await barWhen(
      "the collapsed bar's window holds its pill alone, at its top",
      ({ x, parts: { pill, captionButton } }) => captionButton && pill.left === 0 && pill.top === 0 && Math.ceil(pill.width) === x.width && pill.height === x.height,
    );
    const barRect = collapsed.rect;
    await xshot("desktop/floating-bar-collapsed-screen");
    assert.ok(collapsed.parts.open.width >= 24 && collapsed.parts.open.height >= 24, `"Open Brevanto" is at least 24x24: ${JSON.stringify(collapsed.parts.open)}`);

    // Captions open, and the bar grows to hold them. Xvfb runs no compositor, so nothing would blend a
    // clear window with what lies below it: the bar takes an opaque visual and its page paints its own
    // background, so that lines it drew before (the placeholder, earlier captions) do not stay on the
    // screen under the new ones. The X server's picture of the screen shows what the user sees.
    await driver.click(await waitInPage("return document.querySelector('button[aria-label=\"Captions\"]');", "the bar's caption button"));
    await eventually(async () => (await driver.windowRect()).width >= 200, "the bar grown for its captions");
    await byText(".bar-bubble", "Good morning everyone.", { exact: false });
    // One caption: the window is the pill and the panel as high as that caption, the pill at the edge
    // the window grows from (the bar starts low on the screen: its captions open upward).
    const withCaptions = await barWhen("the bar's window holds its pill and its captions' panel, nothing more", ({ x, parts: { pill, captions } }) => {
      if (!captions) return false;
      const top = Math.min(pill.top, captions.top);
      const bottom = Math.max(pill.bottom, captions.bottom);
      return top === 0 && Math.ceil(bottom) === x.height && (pill.top === 0 || pill.bottom === x.height) && x.width === 368;
    });
    await driver.executeAsync("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));");
    await xshot("desktop/floating-bar-captions-screen-1");
    assert.ok(withCaptions.x.height < 200, `one caption's window is not the tallest bar: ${JSON.stringify(withCaptions)}`);
    // The captions name the speakers as the session's transcript does.
    provider.sendText(connection, results(["Let", "us", "look", "at", "the", "new", "design."], 1, 1.5));
    await byText(".bar-bubble", "the new design.", { exact: false });
    const speakersIn = (css, labelCss) =>
      driver.execute(
        "return [...document.querySelectorAll(arguments[0])].map((e) => [e.querySelector(arguments[1])?.textContent.trim() ?? null, e.textContent.includes('Good morning') ? 'Good morning' : e.textContent.includes('new design') ? 'new design' : null]).filter(([, words]) => words);",
        css,
        labelCss,
      );
    await driver.switchTo(mainHandle);
    await byText(".transcript", "the new design.", { exact: false });
    const transcriptSpeakers = await speakersIn(".transcript-block", ".speaker > button, .speaker > span");
    await driver.switchTo(barHandle);
    let barSpeakers = null;
    await eventually(async () => {
      barSpeakers = await speakersIn(".bar-bubble", ".bar-speaker");
      return JSON.stringify(barSpeakers) === JSON.stringify(transcriptSpeakers);
    }, "the captions' speakers", 10_000).catch(() =>
      assert.fail(`the captions name the speakers as the transcript: ${JSON.stringify({ transcriptSpeakers, barSpeakers })}`),
    );
    assert.deepEqual(transcriptSpeakers.map(([speaker]) => speaker), ["Speaker 1", "Speaker 2"]);
    for (const scheme of ["light", "dark"]) {
      await driver.execute("document.documentElement.dataset.theme = arguments[0];", scheme);
      await driver.executeAsync("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));");
      await xshot(`desktop/floating-bar-captions-screen-2-${scheme}`);
    }
    const shown = await driver.windowRect();
    assert.equal(xWindowAt(shown.x, shown.y).depth, 24, "the bar's window on a screen without a compositor has an opaque visual");
    const page = await driver.execute("return [document.documentElement.classList.contains('opaque'), getComputedStyle(document.body).backgroundColor];");
    assert.deepEqual([page[0], page[1] === "rgba(0, 0, 0, 0)"], [true, false], `the bar's page paints its background: ${page}`);
    await driver.click(await waitInPage("return document.querySelector('button[aria-label=\"Captions\"]');", "the bar's caption button"));
    // The bar shrinks back with its captions closed: a click aimed while it still resizes lands elsewhere.
    await eventually(async () => {
      const rect = await driver.windowRect();
      return rect.width === barRect.width && rect.height === barRect.height;
    }, "the bar back to its size without captions");

    // The bar's calls from here on, as its page posts them to the window's message handler: its
    // declared rectangles are withdrawn when the main window hides it.
    await driver.execute(`
      const handler = window.webkit.messageHandlers.brevanto;
      const post = handler.postMessage.bind(handler);
      window.__barCalls = [];
      handler.postMessage = (text) => {
        try { const message = JSON.parse(text); if (message.type === "invoke") window.__barCalls.push(message); } catch {}
        post(text);
      };`);
    const barRemoved = () => driver.execute("return window.__barCalls.filter((m) => m.cmd === 'plugin:overlay|remove_fake_window').map((m) => m.args.name);");

    // "Open Brevanto" on the bar brings back the main window hidden to the tray.
    await driver.switchTo(mainHandle);
    await driver.execute(`
      const handler = window.webkit.messageHandlers.brevanto;
      const post = handler.postMessage.bind(handler);
      window.__mainCalls = [];
      handler.postMessage = (text) => {
        try { const message = JSON.parse(text); if (message.type === "invoke") window.__mainCalls.push(message.cmd); } catch {}
        post(text);
      };`);
    await driver.executeAsync("const { windowsCommands } = await import('/assets/bindings.js'); await windowsCommands.windowHide({ type: 'main' });");
    await waitInPage("return document.visibilityState === 'hidden';", "the main window hidden");
    await driver.switchTo(barHandle);
    await driver.click(await waitInPage("return document.querySelector('button[aria-label=\"Open Brevanto\"]');", "the bar's Open Brevanto"));
    const barCalls = await driver.execute("return window.__barCalls.map((m) => [m.cmd, m.args?.name ?? m.args?.event ?? null]);");
    await driver.switchTo(mainHandle);
    try {
      await waitInPage("return document.visibilityState === 'visible';", "the main window shown again");
    } catch (error) {
      error.message += `; the bar's calls after its click: ${JSON.stringify(barCalls)}; the main window's: ${JSON.stringify(await driver.execute("return window.__mainCalls;"))}`;
      throw error;
    }

    await driver.click(await byText("button", "Stop"));
    await eventually(() => connection.texts.some((text) => text.includes("Finalize")), "the end-of-audio request", AUDIO_LIMIT_MS);
    provider.sendText(connection, results(["Thanks."], 1, 4, true));
    await byText("button", "Record", { limitMs: AUDIO_LIMIT_MS });
    await byText('[role="status"]', "Not recording", { exact: false });
    await byText(".transcript", "Thanks.", { exact: false });
    await driver.switchTo(barHandle);
    await waitInPage("return document.visibilityState === 'hidden';", "the floating bar hidden");
    try {
      await eventually(async () => (await barRemoved()).includes("controls"), "the bar's controls withdrawn once it is hidden", 20_000);
    } catch (error) {
      error.message += `; the bar's calls: ${JSON.stringify(await driver.execute("return window.__barCalls.map((m) => [m.cmd, m.args?.name ?? null]);"))}`;
      throw error;
    } finally {
      await driver.switchTo(mainHandle);
    }

    const [transcript] = rows(app, `SELECT words_json, ended_at_ms FROM transcripts WHERE session_id = '${sessionId}'`);
    assert.notEqual(transcript.ended_at_ms, null);
    assert.deepEqual(JSON.parse(transcript.words_json).map((w) => w.text.trim()), ["Good", "morning", "everyone.", "Let", "us", "look", "at", "the", "new", "design.", "Thanks."]);
    await eventually(
      () => rows(app, `SELECT body FROM session_documents WHERE session_id = '${sessionId}' AND kind = 'note'`)[0]?.body.includes("record button"),
      "the note in app.db",
    );

    await driver.refresh();
    await byText(".transcript", "Good morning everyone.", { exact: false });
    await byText('[role="textbox"]', "Decide the colour of the record button", { exact: false });
    assert.equal(await driver.property(await byLabel("Session title"), "value"), "Design review");
    await assertStyled(driver, { session: true });
    await photographWindow(driver, "desktop/session-recorded");

    await driver.click(await byText(".nav-list a", "Sessions"));
    await byText("a", "Design review", { exact: false });
    await assertStyled(driver);
    await photographWindow(driver, "desktop/sessions-list");
  });

  it("shows Advanced, a session's tags, history and proposal, and the sidebar's Recent and tags", async () => {
    await visit("/app/settings?tab=general");
    const tagsSwitch = await byLabel("Show tags in the sidebar");
    await driver.click(tagsSwitch);
    await eventually(async () => (await settings()).general?.sidebar_show_tags === true, "the sidebar tags switch saved");
    await driver.click(await byText('[role="tab"]', "Advanced"));
    await byText("button", "Reset local database…");
    await byText("h3", "Agent skills");
    await photographWindow(driver, "desktop/settings-advanced");

    const [session] = rows(app, "SELECT id FROM sessions WHERE title = 'Design review'");
    const [note] = rows(app, `SELECT id, updated_at FROM session_documents WHERE session_id = '${session.id}' AND kind = 'note'`);
    const doc = JSON.stringify({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "An earlier draft" }] }] });
    writeAppDb(
      app,
      `INSERT INTO tags (id, name) VALUES ('t1', 'Design'); INSERT INTO session_tags (id, session_id, tag_id) VALUES ('st1', '${session.id}', 't1');` +
        `INSERT INTO session_document_versions (id, document_id, session_id, body_format, body, created_at) VALUES ('v1', '${note.id}', '${session.id}', 'prosemirror_json', '${doc}', '2026-03-01T09:00:00.000Z');` +
        `INSERT INTO session_proposals (id, session_id, kind, base_updated_at, current_markdown, proposed_markdown, source) VALUES ('p1', '${session.id}', 'note', '${note.updated_at}', 'Decide the colour', 'Decide the colour: red', 'chat');`,
    );
    await visit(`/app/session/${encodeURIComponent(session.id)}`);
    await byText(".tag-name", "Design");
    await byText(".proposal figcaption", "Proposed");
    await driver.click(await byText("button", "History"));
    await byText(".version-content", "An earlier draft", { exact: false });
    await byText(".sidebar-heading", "Recent");
    await byText(".sidebar-heading", "Tags");
    const styles = await driver.execute(`
      const probe = document.createElement("div");
      probe.style.backgroundColor = "var(--accent-soft)";
      document.body.append(probe);
      const accentSoft = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return {
        tag: getComputedStyle(document.querySelector(".tag")).backgroundColor,
        accentSoft,
        sides: getComputedStyle(document.querySelector(".proposal-sides")).display,
      };`);
    assert.notEqual(styles.accentSoft, "rgba(0, 0, 0, 0)", JSON.stringify(styles));
    assert.deepEqual([styles.tag, styles.sides], [styles.accentSoft, "grid"], JSON.stringify(styles));
    await assertStyled(driver, { session: true });
    await photographWindow(driver, "desktop/session-tools");
  });

  it("writes notes with the language model: its settings, the templates and the generated tab", async () => {
    await visit("/app/settings?tab=ai");
    await choose("Language model", "openai");
    await fill("Server address", llm.url);
    await driver.click(await byLabel("Model"));
    await answerDialog(keys, "Send OpenAI requests to a new server?", ["Tab", "Return"]);
    await fill("Model", "fake-large");
    await driver.click(await byLabel("Language of the notes"));
    await eventually(async () => (await settings()).ai?.current_llm_model === "fake-large", "the model saved");
    assert.equal((await settings()).ai.llm_base_urls.openai, llm.url);
    // The provider's models are listed to choose from.
    await driver.click(await byText("button", "List models"));
    await byText(".model-list button", "fake-small");
    assert.equal(await driver.execute("return document.querySelector('.model-list button[aria-pressed=\"true\"]')?.textContent;"), "fake-large");
    await assertStyled(driver);
    await photographWindow(driver, "desktop/settings-ai");

    await driver.click(await byText(".nav-list a", "Templates"));
    await byText(".template-title", "Board Meeting", { exact: false });
    await assertStyled(driver);
    await photographWindow(driver, "desktop/templates");
    await driver.click(await byText("button", "New template"));
    await fill("Title", "Design crit");
    await photographWindow(driver, "desktop/template-editor");
    await driver.click(await byText("button", "Cancel"));

    await driver.click(await byText(".nav-list a", "Sessions"));
    await driver.click(await byText("a", "Design review", { exact: false }));
    llm.script({ chunks: ["# Decisions\n", "- The record button stays red\n"], delayMs: 300 });
    // The button is drawn before the settings have loaded and stays disabled until they have; a click
    // before that does nothing (the WebDriver click does not wait for it, as a user would).
    // The panels above and below the notes (the recorded audio, the attachments) load on their own; a
    // click while one of them appears lands where the button was.
    await byText("h2", "Recorded audio", { limitMs: 20_000 });
    await byText(".attachments-panel .hint", "Drop files here", { exact: false, limitMs: 20_000 });
    const generate = await byText("button", "Generate notes");
    await waitInPage("return !arguments[0].disabled;", "Generate notes enabled", 20_000, generate);
    await driver.click(generate);
    await byText('[role="tab"][aria-selected="true"]', "Summary", { limitMs: 20_000 });
    await byText(".markdown-view h1", "Decisions");
    const sessionId = await sessionIdOfUrl();
    const [stored] = rows(app, `SELECT kind, body_format, body FROM session_documents WHERE session_id = '${sessionId}' AND kind = 'summary'`);
    assert.deepEqual(stored, { kind: "summary", body_format: "markdown", body: "# Decisions\n- The record button stays red\n" });
    assert.ok(llm.prompts().at(-1).json.messages[1].content.includes("record button"), "the note went into the prompt");
    await assertStyled(driver, { session: true });
    assert.ok(await tabBarsFit(), "the note tabs fit their bar: no scrolling, no arrows");
    await photographWindow(driver, "desktop/session-generated");
  });

  it("searches from the sidebar: marked hits, then a person's page", async () => {
    const [session] = rows(app, "SELECT id FROM sessions WHERE title = 'Design review'");
    await visit("/app");
    // Written through the page's bridge, as the front end writes, so that the feeding indexes them at once.
    const written = await driver.executeAsync(
      `const bridge = await import("/assets/bridge.js");
       for (const [sql, params] of args[0]) await bridge.invoke("plugin:db|execute", { sql, params });
       return true;`,
      [
        ["INSERT INTO organizations (id, name) VALUES ('o-desk', 'Designworks')", []],
        ["INSERT INTO humans (id, name, email, organization_id) VALUES ('h-desk', 'Dana Designer', 'dana@example.com', 'o-desk')", []],
        ["INSERT INTO session_participants (id, session_id, human_id, source) VALUES ('sp-desk', ?, 'h-desk', 'manual')", [session.id]],
      ],
    );
    assert.equal(written, true);
    const field = await byLabel("Search sessions, people and organisations");
    await driver.click(field);
    await driver.type(field, "design");
    await byText(".search-group h2", "People", { limitMs: 30_000 });
    await byText(".search-hit mark", "Design", { exact: false });
    assert.match(await driver.currentUrl(), /\/app\/search\?q=design$/);
    const marks = await driver.execute(`
      const mark = document.querySelector(".search-hit mark");
      const probe = document.createElement("div");
      probe.style.backgroundColor = "var(--mark)";
      document.body.append(probe);
      const variable = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return { mark: getComputedStyle(mark).backgroundColor, variable };`);
    assert.notEqual(marks.variable, "rgba(0, 0, 0, 0)", JSON.stringify(marks));
    assert.equal(marks.mark, marks.variable, JSON.stringify(marks));
    await assertStyled(driver);
    await photographWindow(driver, "desktop/search");

    await driver.click(await byText(".search-hit-title", "Dana Designer"));
    await byText("h1", "Dana Designer");
    await byText(".session-title", "Design review");
    await assertStyled(driver);
    await photographWindow(driver, "desktop/person");
    // An e-mail that is no address is refused and stays in the field; the stored one is kept.
    await fill("E-mail", "not-an-email");
    await driver.click(await byLabel("Job title"));
    await byText('[role="alert"]', '"not-an-email" is not an e-mail address.', { exact: false });
    assert.equal(rows(app, "SELECT email FROM humans WHERE id = 'h-desk'")[0].email, "dana@example.com");
    await photographWindow(driver, "desktop/person-email-refused");
    await driver.click(await byText("a", "Open Designworks"));
    await byText(".session-title", "Dana Designer");
    await photographWindow(driver, "desktop/organization");
  });
});
