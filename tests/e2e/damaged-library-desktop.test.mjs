// A library cut to half its size at the start of the real executable's GTK/WebKit window (under
// xvfb-run), in a home of its own: the window opens, says the library is damaged, where it is and what
// to do; the file is left as it is. As root, the same for a data folder on a read-only disk. Photographed
// light and dark, narrow and wide.

import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { eventually, openDesktopSession, photographWindow } from "./harness.mjs";
import { homeOnItsOwnDisk, libraryFile, sha256, startedHome, truncateToHalf } from "./damaged-library.mjs";

/** Waits for the window's heading to read `text`: it renders in software under Xvfb, so on a loaded
 * machine a screen can take several seconds. A heading that never comes fails with what the window shows. */
async function headingShown(driver, text) {
  await eventually(
    () => driver.execute("return document.querySelector('h1')?.textContent.trim() === arguments[0];", text),
    `the heading "${text}"`,
    30_000,
  ).catch(async (error) => {
    error.message += `; the window shows: ${await driver.execute("return document.body?.innerText ?? '';").catch(() => "(nothing)")}`;
    throw error;
  });
}

describe("a damaged library in the desktop window", () => {
  it("opens the window and tells the library as damaged", async () => {
    const home = await startedHome();
    const file = libraryFile(home);
    try {
      await truncateToHalf(file);
      const before = await sha256(file);
      const { app, session: driver, close } = await openDesktopSession({}, { home });
      try {
        await headingShown(driver, "Your library is damaged");
        const text = await driver.execute("return document.querySelector('.startup-card').textContent;");
        assert.ok(text.includes(file), text);
        assert.match(text, /Restore a backup:.*Start with an empty library:/s);
        assert.doesNotMatch(text, /newer version/);
        assert.equal(app.child.exitCode, null);
        await photographWindow(driver, "desktop/damaged-library");
        assert.equal(await sha256(file), before);
      } finally {
        // Ends the app and removes its home.
        await close();
      }
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  });

  it("tells a data folder on a read-only disk", { skip: process.getuid?.() !== 0 && "needs root to mount a file system" }, async () => {
    const disk = await homeOnItsOwnDisk();
    // The runtime folder of the user's session, which takes the lock and the socket.
    const runtime = await mkdtemp(join(tmpdir(), "brevanto-e2e-runtime-"));
    let desktop = null;
    try {
      disk.readOnly();
      const before = await sha256(disk.file);
      desktop = await openDesktopSession({ XDG_RUNTIME_DIR: runtime }, { home: disk.home });
      const { app, session: driver } = desktop;
      await headingShown(driver, "Your library's disk is read-only");
      const text = await driver.execute("return document.querySelector('.startup-card').textContent;");
      assert.ok(text.includes(disk.file), text);
      assert.match(text, /is read-only, so Brevanto cannot open the library and wrote nothing into it\. Mount the disk so that it can be written/);
      assert.match(text, /Nothing in your library was changed\./);
      assert.equal(app.child.exitCode, null);
      await photographWindow(driver, "desktop/read-only-disk");
      assert.equal(await sha256(disk.file), before);
    } finally {
      // Detached at once (the app and WebKit's helpers keep it until they end), so that the session's close
      // removes the home.
      await disk.remove({ lazy: true });
      await desktop?.close();
      await rm(runtime, { recursive: true, force: true });
    }
  });
});
