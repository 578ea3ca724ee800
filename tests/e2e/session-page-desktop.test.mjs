// The session page in the GTK window at the size it opens with (under xvfb-run, driven through WebKitGTK's
// WebDriver), against a fake live provider on a private PulseAudio server: New session puts the keyboard
// on the new session's title with the page at its top; Record and the live words keep the title, date and
// tags in view; after Stop the keyboard is on Record, which took Stop's place. A recording the provider
// never heard live offers one "Transcribe", and the refreshed window's notice of recovery audio names
// only a session with a part to recover. Photographed at the window's own size (`session-page/`).

import assert from "node:assert/strict";
import { mkdir, readdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { results, startFakeProvider } from "./fake-provider.mjs";
import { DESKTOP_ORIGIN, eventually, openDesktopSession, photographWindowAsIs, withSettings } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";

// The window renders in software under Xvfb: on a loaded machine a screen can take several seconds.
const LIMIT_MS = 20_000;

// Where the page stands: its scroll, the header's parts on screen, and what holds the keyboard.
const READ_PLACE = `
  const top = (selector) => document.querySelector(selector)?.getBoundingClientRect().top ?? null;
  const focused = document.activeElement;
  return {
    scrollY: Math.round(window.scrollY),
    title: top(".title-input"),
    when: top(".session-when"),
    tags: top(".session-tags"),
    focused: focused === document.body || focused === null ? "the page" : focused.getAttribute("aria-label") ?? focused.textContent.trim(),
  };`;

describe("the session page in the desktop window", () => {
  let pulse;
  let provider;
  let app;
  let driver;
  let close;
  let size;
  let heardSession;

  const inPage = (script, what, ...args) => eventually(() => driver.execute(script, ...args), what, LIMIT_MS);
  const call = (cmd, args) =>
    driver.executeAsync(`const bridge = await import("/assets/bridge.js"); return await bridge.invoke(arguments[0], arguments[1]);`, cmd, args);
  const button = (name) =>
    inPage("return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled) ?? null;", `the button "${name}"`, name);
  const place = () => driver.execute(READ_PLACE);
  /** The title, the date and the tags all below the window's top edge, the page not scrolled. */
  const assertHeaderInView = (at, when) => {
    assert.equal(at.scrollY, 0, `${when}: the page scrolled by itself ${JSON.stringify(at)}`);
    for (const part of ["title", "when", "tags"]) assert.ok(at[part] !== null && at[part] >= 0, `${when}: the ${part} is cut at the top ${JSON.stringify(at)}`);
  };

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    provider = await startFakeProvider();
    // The provider's address is the user's own, in settings.json before the start.
    const settings = { ai: { current_stt_provider: "deepgram", stt_base_urls: { deepgram: provider.baseUrl } }, general: { floating_bar_enabled: false } };
    ({ app, session: driver, close } = await openDesktopSession(pulse.env, { prepareHome: withSettings(settings) }));
    await inPage(`return [...document.querySelectorAll(".status")].some((e) => e.textContent.trim() === "Connected");`, "the bridge connected");
    await call("plugin:db|wait_until_ready", {});
    await call("plugin:store2|set_secret", { scope: "stt", key: "deepgram", value: "e2e-session-page-key" });
    size = await driver.execute("return { width: innerWidth, height: innerHeight };");
  });

  after(async () => {
    await close?.();
    await provider?.close();
    await pulse?.stop();
  });

  it("focuses a new session's title, keeps its header in view through Record, and gives Record the keyboard after Stop", async () => {
    await driver.navigate(`${DESKTOP_ORIGIN}/app`);
    await inPage(`return document.querySelector("h1")?.textContent === "Sessions";`, "the session list");
    await driver.click(await button("New session"));
    await inPage(`return document.querySelector(".title-input") !== null;`, "the new session's page");
    await eventually(async () => (await place()).focused === "Session title", "the new session's title focused", LIMIT_MS);
    assertHeaderInView(await place(), "after New session");
    await photographWindowAsIs(driver, "session-page/new-session", size.width, size.height);

    await driver.click(await button("Record"));
    await button("Stop");
    const connection = await eventually(() => provider.connections.find((c) => c.binaryBytes > 0), "audio at the provider", LIMIT_MS);
    await inPage(`return [...document.querySelectorAll('[role="status"]')].some((e) => e.textContent.includes("Connected to Deepgram"));`, "the live connection");
    provider.sendText(connection, results(["Good", "morning", "everyone."], 0, 0.5));
    await inPage(`return document.querySelector(".live-text")?.textContent.includes("Good morning everyone.");`, "the live words");
    await inPage(`return document.querySelector(".transcript")?.textContent.includes("Good morning everyone.");`, "the transcript");
    assertHeaderInView(await place(), "while recording");
    await photographWindowAsIs(driver, "session-page/recording", size.width, size.height);

    await driver.click(await button("Stop"));
    await button("Record");
    await eventually(async () => (await place()).focused === "Record", "Record focused after Stop", LIMIT_MS);
    assertHeaderInView(await place(), "after Stop");
    await photographWindowAsIs(driver, "session-page/stopped", size.width, size.height);
    heardSession = await driver.execute("return decodeURIComponent(location.pathname.split('/').pop());");
  });

  it("offers one Transcribe for a recording never heard live, and the refreshed window's notice does not send the user there", async () => {
    const recovery = (sessionId) => join(app.home, "data", "brevanto", "sessions", sessionId, "audio-recovery");
    const chunks = async (sessionId) => (await readdir(recovery(sessionId)).catch(() => [])).filter((name) => name.endsWith(".mp3"));
    provider.refuse(401);
    await driver.navigate(`${DESKTOP_ORIGIN}/app`);
    await driver.click(await button("New session"));
    const title = await inPage(`return document.querySelector('[aria-label="Session title"]');`, "the new session's title");
    await driver.type(title, "Never heard live");
    const sessionId = await driver.execute("return decodeURIComponent(location.pathname.split('/').pop());");
    await driver.click(await button("Record"));
    await inPage(`return /Recording · (Live transcription is off|Reconnecting)/.test(document.body.innerText);`, "the recording without live words");
    await pulse.speak("Nobody heard any of this live.");
    await driver.click(await button("Stop"));
    await button("Record");
    await eventually(async () => (await chunks(sessionId)).length > 0, "the recording's chunk", LIMIT_MS);
    const noTranscript = `return document.body.innerText.includes("This session's audio has no transcript yet.") && [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Transcribe");`;
    await inPage(noTranscript, "one Transcribe offered");

    // Refreshed beside a session that has a part to recover: the window's notice names that one alone.
    await mkdir(recovery(heardSession), { recursive: true });
    await writeFile(join(recovery(heardSession), "1700000000000-60000-120000-58000.mp3"), "left by an earlier run");
    await driver.refresh();
    const named = await inPage(
      `const links = [...(document.querySelector('[aria-label="Recovery audio"]')?.querySelectorAll("a") ?? [])];
       return links.length > 0 && links.map((a) => decodeURIComponent(new URL(a.href).pathname));`,
      "the notice of recovery audio",
    );
    assert.deepEqual(named, [`/app/session/${heardSession}`]);
    await inPage(noTranscript, "one Transcribe offered after the refresh");
    await photographWindowAsIs(driver, "session-page/never-heard-live-refreshed", size.width, size.height);
    provider.refuse(null);
  });
});
