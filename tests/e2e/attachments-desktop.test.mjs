// A session's files in the executable's GTK window (under xvfb-run): files dropped on the attachments
// panel are stored and recorded with the digest of the stored file (Web Crypto in the app's scheme),
// the image shows from the asset scheme, and the recording plays (WebKit's media player takes it from
// a blob of the bytes the page fetched, as it cannot stream from a custom scheme), at the first click on
// the player's Play as soon as the player shows, and on while a file changes in the session's folder.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir, readFile, utimes } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DESKTOP_ORIGIN, eventually, openDesktopSession, photographWindow, pressPlay } from "./harness.mjs";

const LIMIT_MS = 30_000; // the window renders in software under Xvfb
const SESSION = "3f0c9a56-8d51-4c1e-9f3a-2b7d6e8c1a44";

/** A PNG of one blue pixel. */
function pixelPng() {
  return Buffer.from(
    "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c49444154789c63d0cfbf0700024d017d187a3c6e0000000049454e44ae426082",
    "hex",
  );
}

const sha256sum = (path) => execFileSync("sha256sum", [path], { encoding: "utf8" }).split(" ")[0];

describe("a session's files in the desktop window", () => {
  let app;
  let driver;
  let close;
  const inPage = (script, what, ...args) => eventually(() => driver.execute(script, ...args), what, LIMIT_MS);
  const call = (cmd, args) =>
    driver.executeAsync(`const bridge = await import("/assets/bridge.js"); return await bridge.invoke(arguments[0], arguments[1]);`, cmd, args);

  before(async () => {
    ({ app, session: driver, close } = await openDesktopSession({ WAYLAND_DISPLAY: "" }));
    await inPage(`return [...document.querySelectorAll(".status")].some((e) => e.textContent.trim() === "Connected");`, "the bridge connected");
    await call("plugin:db|wait_until_ready", {});
  });

  after(async () => {
    await close?.();
  });

  it("stores dropped files with their digest, shows the image and plays the recording", async () => {
    await call("plugin:db|execute", {
      sql: "INSERT INTO sessions (id, kind, started_at, title) VALUES (?, 'meeting', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 'Design review')",
      params: [SESSION],
    });
    const folder = join(app.home, "data", "brevanto", "sessions", SESSION);
    await mkdir(folder, { recursive: true });
    execFileSync("espeak-ng", ["-w", join(folder, "audio.wav"), "The recording of the design review."]);
    await driver.navigate(`${DESKTOP_ORIGIN}/app/session/${SESSION}`);
    await inPage(`return document.querySelector(".attachments-panel .hint") !== null;`, "the attachments panel");

    await driver.execute(
      `const files = new DataTransfer();
       files.items.add(new File([Uint8Array.from(arguments[0])], "pixel.png", { type: "image/png" }));
       files.items.add(new File(["<h1>Agenda</h1>"], "agenda.html", { type: "text/html" }));
       document.querySelector(".attachments-panel").dispatchEvent(new DragEvent("drop", { dataTransfer: files, bubbles: true, cancelable: true }));`,
      [...pixelPng()],
    );
    await inPage(`const img = document.querySelector(".attachment-preview img"); return img !== null && img.complete && img.naturalWidth === 1;`, "the image shown");
    await inPage(`return document.querySelectorAll(".attachment").length === 2;`, "both files listed");
    const stored = join(folder, "attachments");
    const recorded = await call("plugin:db|execute", {
      sql: "SELECT filename, sha256, size_bytes FROM session_attachments WHERE session_id = ? ORDER BY filename",
      params: [SESSION],
    });
    assert.deepEqual(recorded, [
      { filename: "agenda.html", sha256: sha256sum(join(stored, "agenda.html")), size_bytes: 15 },
      { filename: "pixel.png", sha256: sha256sum(join(stored, "pixel.png")), size_bytes: pixelPng().length },
    ]);
    assert.deepEqual(await readFile(join(stored, "pixel.png")), pixelPng());

    await pressPlay(driver, LIMIT_MS);
    const duration = await inPage(`const audio = document.querySelector(".recording-player"); return audio.duration > 0 ? audio.duration : null;`, "the recording loaded in the player");
    assert.ok(duration > 1 && duration < 5, `duration ${duration}`);
    assert.equal(await driver.execute(`return document.querySelectorAll(".error-text").length;`), 0);
    await photographWindow(driver, "attachments/desktop-session");
    await driver.execute(`document.querySelector(".attachments-panel").scrollIntoView();`);
    await photographWindow(driver, "attachments/desktop-attachments");
  });

  it("plays the recording at the first click on Play, and keeps playing when the session's folder changes", async () => {
    const recording = join(app.home, "data", "brevanto", "sessions", SESSION, "audio.wav");
    execFileSync("espeak-ng", ["-w", recording, "The recording of the design review, long enough to be playing while the folder changes beside it."]);
    await driver.navigate(`${DESKTOP_ORIGIN}/app/session/${SESSION}`);
    // The player reads nothing before Play: the length it shows is the one the back end read.
    await inPage(`return /^0:00 \\/ 0:0[1-9]$/.test(document.querySelector(".recording-clock")?.textContent ?? "");`, "the recording's length shown");
    await pressPlay(driver, LIMIT_MS);
    await inPage(`const audio = document.querySelector(".recording-player"); return !audio.paused && audio.currentTime > 0.2;`, "the recording playing after one click");
    // What would undo the Play from here on: the element loading its source again, or pausing.
    await driver.execute(
      `const audio = document.querySelector(".recording-player");
       window.playerEvents = [];
       for (const name of ["emptied", "loadstart", "pause"]) audio.addEventListener(name, () => window.playerEvents.push(name));`,
    );
    // A file changed in the session's folder refreshes the recording's facts, not the player.
    const now = new Date();
    await utimes(recording, now, now);
    const at = await inPage(
      `const audio = document.querySelector(".recording-player"); return audio.currentTime > 2.5 || audio.paused ? audio.currentTime : null;`,
      "the recording played on",
    );
    assert.ok(at > 2.5, `stopped at ${at} s`);
    assert.deepEqual(await driver.execute("return window.playerEvents;"), []);
    assert.ok(Number.isFinite(await driver.execute(`return document.querySelector(".recording-player").duration;`)));
    await photographWindow(driver, "attachments/desktop-playing");
  });
});
