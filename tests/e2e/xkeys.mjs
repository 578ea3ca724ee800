// Another X client for the tests on a private X server (tools/xkeys.cpp, named by XKEYS): `send` writes
// one command ("down Return", "focus 0x400050", "close 0x400050", ...) and resolves with its answer line.
// `mappedWindowTitled` finds a mapped top-level window by its title (xwininfo), a chooser say;
// `untitledWindows` and `drawnPopups` the app's windows without a title (its drawn notification popups,
// their menus); `photographScreen` writes the whole screen (tools/xshot.cpp, named by XSHOT).

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { eventually, screenshotPath } from "./harness.mjs";

const XKEYS = process.env.XKEYS ?? "../../build/tests/e2e/e2e_xkeys";
const XSHOT = process.env.XSHOT ?? "../../build/tests/e2e/e2e_xshot";

export function xkeysClient() {
  const child = spawn(XKEYS, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(line));
  const send = (command) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write(`${command}\n`);
    });
  return {
    send,
    /** Presses the keys in order and releases them in reverse. */
    async tap(keys) {
      for (const key of keys) assert.equal(await send(`down ${key}`), "ok");
      for (const key of [...keys].reverse()) assert.equal(await send(`up ${key}`), "ok");
    },
    close() {
      child.stdin.end();
    },
  };
}

/** The mapped top-level X window titled `title`, if any. */
export function mappedWindowTitled(title) {
  const tree = execFileSync("xwininfo", ["-root", "-children"], { encoding: "utf8" });
  for (const line of tree.split("\n")) {
    const match = /^\s+(0x[0-9a-f]+) "(.*)": \(/.exec(line);
    if (!match || match[2] !== title) continue;
    let info = "";
    try {
      info = execFileSync("xwininfo", ["-id", match[1]], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    } catch {
      continue; // gone since the tree was listed
    }
    if (/Map State: IsViewable/.test(info)) return match[1];
  }
  return null;
}

/** Answers the back end's own dialog titled `title` as it comes up: its window focused, then `taps`
 * (["Return"] declines, the focus resting on the declining button; ["Tab", "Return"], the default,
 * confirms); resolves once it is gone. `photo` names a screenshot of the screen with the dialog up. */
export async function answerDialog(keys, title, taps = ["Tab", "Return"], photo = null) {
  const dialog = await eventually(() => mappedWindowTitled(title), `the dialog "${title}"`, 15_000);
  if (photo) await photographScreen(photo);
  assert.equal(await keys.send(`focus ${dialog}`), "ok");
  for (const key of taps) await keys.tap([key]);
  await eventually(() => !mappedWindowTitled(title), `the dialog "${title}" gone`);
}

/** The mapped windows of the app that carry no title of their own (the popups and menus), with their
 * size and place. */
export function untitledWindows() {
  const tree = execFileSync("xwininfo", ["-root", "-children"], { encoding: "utf8" });
  const found = [];
  for (const line of tree.split("\n")) {
    const match = /^\s+(0x[0-9a-f]+) (?:"brevanto"|\(has no name\)): \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/.exec(line);
    if (!match) continue;
    let info = "";
    try {
      info = execFileSync("xwininfo", ["-id", match[1]], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    } catch {
      continue; // gone since the tree was listed
    }
    if (!/Map State: IsViewable/.test(info)) continue;
    found.push({ id: match[1], width: Number(match[2]), height: Number(match[3]), x: Number(match[4]), y: Number(match[5]) });
  }
  return found;
}

/** The app's drawn notification popups (360 pixels wide), top first. */
export const drawnPopups = () => untitledWindows().filter((w) => w.width === 360).sort((a, b) => a.y - b.y);

/** Writes the X server's whole screen to `<name>` (a path ending in .png) below the output folder. */
export async function photographScreen(name) {
  execFileSync(XSHOT, [await screenshotPath(name)]);
}
