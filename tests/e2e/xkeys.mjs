// Another X client for the tests on a private X server (tools/xkeys.cpp, named by XKEYS): `send` writes
// one command ("down Return", "focus 0x400050", "close 0x400050", ...) and resolves with its answer line.
// `mappedWindowTitled` finds a mapped top-level window by its title (xwininfo), a chooser say.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createInterface } from "node:readline";

const XKEYS = process.env.XKEYS ?? "../../build/tests/e2e/e2e_xkeys";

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
