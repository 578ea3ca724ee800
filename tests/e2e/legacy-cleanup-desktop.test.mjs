// Settings > Advanced > Earlier library in the executable's own GTK/WebKit window (under xvfb-run),
// through WebKitGTK's WebDriver: on a home whose earlier library the first launch imported, the section
// offers the imported files, "Remove old files…" asks in a dialog naming the folder, and the removal
// deletes exactly those files; photographed light and dark, narrow and wide.

import assert from "node:assert/strict";
import { stat } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DESKTOP_ORIGIN, eventually, openDesktopSession, photographWindow, rows, windowControls } from "./harness.mjs";
import { LEGACY_FILES, legacyBase, placeLegacyLibrary } from "./legacy-library.mjs";

describe("the earlier library in the desktop window", () => {
  let app;
  let driver;
  let close;

  before(async () => {
    ({ app, session: driver, close } = await openDesktopSession({}, { prepareHome: placeLegacyLibrary }));
  });

  after(async () => {
    await close?.();
  });

  const waitFor = (text, timeout = 20_000) =>
    eventually(() => driver.execute("return document.body.innerText.includes(arguments[0]);", text), `"${text}"`, timeout);
  const { press } = windowControls(() => driver);
  // The window shows what is in view: the section is brought up in each view before its photograph.
  const photographSection = (name) =>
    photographWindow(driver, name, () =>
      driver.execute("document.getElementById('earlier-library-heading')?.scrollIntoView({ block: 'start' });"),
    );

  it("removes the imported files after the confirmation naming the folder", async () => {
    const base = legacyBase(app.home);
    await eventually(() => driver.execute("return document.querySelector('.status')?.textContent?.includes('Connected') ?? false;"), "connected", 30_000);
    await driver.navigate(`${DESKTOP_ORIGIN}/app/settings?tab=advanced`);
    await waitFor(`${LEGACY_FILES.length} imported files (`);
    await waitFor(`Folder: ${base}`);
    await photographSection("desktop/earlier-library");

    await press("Remove old files…");
    await waitFor("Remove the old files?");
    assert.ok(
      await driver.execute("return document.querySelector('dialog[open]')?.innerText.includes(arguments[0]) ?? false;", base),
      "the dialog names the folder",
    );
    await photographWindow(driver, "desktop/earlier-library-confirmation");
    await press("Remove files");
    await waitFor(`Removed ${LEGACY_FILES.length} files (`);
    await waitFor("The earlier library's imported files were removed.");
    await photographSection("desktop/earlier-library-removed");

    for (const path of LEGACY_FILES) {
      await assert.rejects(stat(join(base, path)), { code: "ENOENT" }, path);
    }
    await assert.rejects(stat(join(base, "sessions", "Work")), { code: "ENOENT" });
    assert.deepEqual(rows(app, "SELECT phase FROM storage_migration_state"), [{ phase: "legacy_files_removed" }]);
    assert.deepEqual(rows(app, "SELECT COUNT(*) AS n FROM sessions WHERE id LIKE 'legacy-%'"), [{ n: 2 }]);
  });
});
