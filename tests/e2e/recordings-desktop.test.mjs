// Recordings play in the executable's GTK window (under xvfb-run) as a user meets them: a session
// recorded from its page on a private PulseAudio server, and an MP3 of several minutes imported through
// GTK's file chooser (its path typed through xkeys), each played with a click on the player's Play, the
// player then showing the time played moving on beside the length. Both are the app's own MP3s, which
// WebKit's media player takes from a blob of their bytes. A copied file imported from the session list
// is dated by its last write (its birth on this disk is today), and listed by that date.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DESKTOP_ORIGIN, eventually, openDesktopSession, photographWindow, pressPlay } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { mappedWindowTitled, xkeysClient } from "./xkeys.mjs";

const LIMIT_MS = 30_000; // the window renders in software under Xvfb
const CHOOSER = "Import recording";

/** The X key names that type `text` (lower-case letters, digits, "/", "-" and "." only: no Shift). */
function keyNames(text) {
  const named = { "/": "slash", "-": "minus", ".": "period" };
  return [...text].map((c) => {
    if (/[a-z0-9]/.test(c)) return c;
    if (named[c]) return named[c];
    throw new Error(`no key typed for ${JSON.stringify(c)} in ${text}`);
  });
}

describe("recordings in the desktop window", () => {
  let pulse;
  let keys;
  let driver;
  let close;
  let folder;
  const inPage = (script, what, ...args) => eventually(() => driver.execute(script, ...args), what, LIMIT_MS);
  const pageSays = (text) => inPage(`return document.body.textContent.includes(arguments[0]);`, `"${text}" shown`, text);
  const press = async (text) => {
    const button = await inPage(`return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0] && !b.disabled) ?? null;`, `the button "${text}"`, text);
    await driver.click(button);
  };
  const newSession = async (title) => {
    await driver.navigate(`${DESKTOP_ORIGIN}/app`);
    await press("New session");
    const field = await inPage(`return document.querySelector('[aria-label="Session title"]');`, "the session's title field");
    await driver.type(field, title);
    await pageSays("Not recording");
  };
  /** Presses Play and waits until the player shows the recording played past its second second, its
   * length beside, Pause offered and the slider moved on. */
  const playsOn = async (shot) => {
    await pressPlay(driver, LIMIT_MS);
    const shown = await inPage(
      `const audio = document.querySelector(".recording-player");
       if (audio.error) return { error: audio.error.code };
       // What the page shows: its clock and slider follow the element's time at its next time update.
       const slider = Number(document.querySelector(".recording-position").value);
       if (audio.paused || slider < 2.2) return null;
       const text = (selector) => document.querySelector(selector).textContent;
       return { clock: text(".recording-clock"), button: text(".recording-play"), slider };`,
      "the recording played past 0:02",
    );
    assert.equal(shown.error, undefined, `the player failed: ${JSON.stringify(shown)}`);
    assert.match(shown.clock, /^0:0[2-9] \/ \d+:\d\d$/, JSON.stringify(shown));
    assert.equal(shown.button, "Pause");
    assert.ok(shown.slider >= 2, JSON.stringify(shown));
    await photographWindow(driver, shot);
  };

  before(async () => {
    // A folder the chooser's typed path can name without Shift.
    folder = join(tmpdir(), `brevanto-e2e-recordings-${randomBytes(4).toString("hex")}`);
    await mkdir(folder);
    pulse = await startPulse();
    await pulse.addMicrophone();
    keys = xkeysClient();
    ({ session: driver, close } = await openDesktopSession({ WAYLAND_DISPLAY: "", ...pulse.env }));
    await inPage(`return [...document.querySelectorAll(".status")].some((e) => e.textContent.trim() === "Connected");`, "the bridge connected");
  });

  after(async () => {
    keys?.close();
    await close?.();
    await pulse?.stop();
    if (folder) await rm(folder, { recursive: true, force: true });
  });

  it("plays a session recorded from its page", async () => {
    await newSession("Recorded standup");
    await press("Record");
    await press("Record audio only");
    await pageSays("Recording, without live transcription");
    await pulse.speak("The standup is recorded in the window, and it plays back there once it has stopped.");
    await press("Stop");
    await pageSays("Not recording");
    await playsOn("recordings/desktop-recorded-playing");
  });

  it("plays an MP3 imported through the file chooser", async () => {
    // Minutes of speech: a recording of a few megabytes, as a meeting's is.
    const speech = join(folder, "speech.wav");
    const source = join(folder, "planning.mp3");
    assert.match(source, /^[a-z0-9/.-]+$/);
    execFileSync("espeak-ng", ["-w", speech, "We plan the next quarter's work, team by team, and write down who does what. ".repeat(12)]);
    execFileSync("sox", [speech, "-C", "64", source, "repeat", "5"]);
    await newSession("Imported planning");
    await press("Import audio…");
    const chooser = await eventually(() => mappedWindowTitled(CHOOSER), "the file chooser", LIMIT_MS);
    // No window manager gives the chooser the focus: the test does. A "/" opens its location field.
    assert.equal(await keys.send(`focus ${chooser}`), "ok");
    for (const key of keyNames(source)) await keys.tap([key]);
    await keys.tap(["Return"]);
    await eventually(() => !mappedWindowTitled(CHOOSER), "the chooser gone", LIMIT_MS);
    await inPage(`return document.querySelector('[aria-label="Length"]')?.textContent.startsWith("5:") ?? false;`, "the imported recording's length shown");
    await playsOn("recordings/desktop-imported-playing");
  });

  it("dates a recording imported from the session list when it was made, and lists it after today's sessions", async () => {
    // A copy keeps the file's last write of November 2025; the disk dates its birth now.
    const source = join(folder, "heron.wav");
    execFileSync("espeak-ng", ["-w", source, "The heron flew over the pond at dawn."]);
    execFileSync("touch", ["-d", "2025-11-03 09:30", source]);
    await driver.navigate(`${DESKTOP_ORIGIN}/app`);
    await press("Import recording…");
    const chooser = await eventually(() => mappedWindowTitled(CHOOSER), "the file chooser", LIMIT_MS);
    assert.equal(await keys.send(`focus ${chooser}`), "ok");
    for (const key of keyNames(source)) await keys.tap([key]);
    await keys.tap(["Return"]);
    await eventually(() => !mappedWindowTitled(CHOOSER), "the chooser gone", LIMIT_MS);
    await inPage(`return location.pathname.startsWith("/app/session/") && document.querySelector(".session-when")?.textContent.startsWith("Nov 3, 2025") ? true : null;`, "the imported session dated Nov 3, 2025");
    await driver.navigate(`${DESKTOP_ORIGIN}/app`);
    const listed = await inPage(
      `const items = [...document.querySelectorAll(".session-list .session-item")];
       return items.length >= 3 ? items.map((item) => [item.querySelector(".session-title").textContent, item.querySelector(".session-date").textContent]) : null;`,
      "the session list",
    );
    assert.deepEqual(listed.map(([title]) => title), ["Imported planning", "Recorded standup", "heron"], JSON.stringify(listed));
    assert.match(listed[2][1], /^Nov 3, 2025, 09:(29|30) AM$/, JSON.stringify(listed));
    await photographWindow(driver, "recordings/desktop-imported-dated");
  });
});
