// The exit handshake in the GTK/WebKit window (under xvfb-run): a window whose web process ends while
// the exit waits for its page's answer (held stopped when the notice is sent, then killed, as a page
// that crashed) is not waited for.

import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { describe, it } from "node:test";
import { eventually, openDesktopSession } from "./harness.mjs";

/** The pids of WebKit's web processes among the descendants of `root`. */
function webProcesses(root) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const visit = (pid) => {
    for (const child of children.get(pid) ?? []) {
      try {
        if (readFileSync(`/proc/${child}/comm`, "utf8").startsWith("WebKitWebProces")) found.push(child);
      } catch {
        // gone meanwhile
      }
      visit(child);
    }
  };
  visit(root);
  return found;
}

describe("exit handshake in the desktop window", () => {
  it("does not wait for a page whose web process ended while the exit waited", async () => {
    const { app, session, close } = await openDesktopSession();
    try {
      await eventually(
        () => session.execute(`return [...document.querySelectorAll(".status")].some((e) => e.textContent.trim() === "Connected");`),
        'the status "Connected"',
        30_000,
      );
      const pages = webProcesses(app.child.pid);
      assert.ok(pages.length > 0, "the window's web process");
      for (const pid of pages) process.kill(pid, "SIGSTOP");
      app.child.kill("SIGTERM");
      await eventually(() => app.stderr.join("").includes("app_exit_waiting_for_flush"), "the exit held for the page");
      for (const pid of pages) process.kill(pid, "SIGKILL");
      const exit = await app.exited;
      const stderr = app.stderr.join("");
      assert.deepEqual(exit, { code: 0, signal: null }, stderr);
      assert.match(stderr, /web_process_terminated/);
      assert.doesNotMatch(stderr, /forcing app exit after frontend flush acknowledgement timed out/);
      assert.match(stderr, /app_exit_without_flush reason="the page of window main has gone"/);
    } finally {
      await close();
    }
  });
});
