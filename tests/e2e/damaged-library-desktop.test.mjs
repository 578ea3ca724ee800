// A library cut to half its size at the start of the real executable's GTK/WebKit window (under
// xvfb-run), in a home of its own: the window opens, says the library is damaged, where it is and what
// to do; the file is left as it is. Photographed light and dark, narrow and wide.

import assert from "node:assert/strict";
import { rm } from "node:fs/promises";
import { describe, it } from "node:test";
import { eventually, openDesktopSession, photographWindow } from "./harness.mjs";
import { libraryFile, sha256, startedHome, truncateToHalf } from "./damaged-library.mjs";

describe("a damaged library in the desktop window", () => {
  it("opens the window and tells the library as damaged", async () => {
    const home = await startedHome();
    const file = libraryFile(home);
    try {
      await truncateToHalf(file);
      const before = await sha256(file);
      const { app, session: driver, close } = await openDesktopSession({}, { home });
      try {
        // The window renders in software under Xvfb: on a loaded machine a screen can take several seconds.
        await eventually(
          () => driver.execute("return document.querySelector('h1')?.textContent.trim() === 'Your library is damaged';"),
          "the damaged library's heading",
          30_000,
        ).catch(async (error) => {
          error.message += `; the window shows: ${await driver.execute("return document.body?.innerText ?? '';").catch(() => "(nothing)")}`;
          throw error;
        });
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
});
