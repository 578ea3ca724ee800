// The earlier product's file library, placed in the data folders before the first launch, shows up as
// sessions once the database is ready; a second launch imports nothing new, and a run asked for from
// the page only records the unchanged files again. Settings > Advanced then checks the folder (a dry run
// that names a file added since), imports again, and removes the verified files after a confirmation
// naming the folder: the cleanup frees the bytes its status named, and the status says so afterwards.

import assert from "node:assert/strict";
import { stat, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { invokeInPage, openBrowser, openConnectedPage, photograph, rows, startBrevanto, watchErrors } from "./harness.mjs";
import { legacyBase, placeLegacyLibrary } from "./legacy-library.mjs";

describe("legacy library import", () => {
  let app;
  let browser;
  let page;

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  it("imports the library at the first launch and nothing new at the second", async () => {
    app = await startBrevanto({}, { prepareHome: placeLegacyLibrary });
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    assert.deepEqual((await invokeInPage(page, "plugin:db|wait_until_ready")).resolved, null);

    const { resolved: report } = await invokeInPage(page, "plugin:db|get_legacy_import_report");
    assert.equal(report.latestRun.status, "completed", JSON.stringify(report.items));
    assert.equal(report.state.parityVerified, true);
    const imported = Object.fromEntries(report.items.map((item) => [item.sourcePath, item.status]));
    assert.equal(imported["sessions/Work/legacy-s1/_meta.json"], "complete");
    assert.equal(imported["sessions/legacy-s2/transcript.json"], "complete");
    assert.equal(imported["humans/ann.md"], "complete");
    assert.deepEqual(rows(app, "SELECT id, title, folder_path FROM sessions WHERE id LIKE 'legacy-%' ORDER BY id"), [
      { id: "legacy-s1", title: "Legacy roadmap review", folder_path: "Work" },
      { id: "legacy-s2", title: "Recovered transcript — 2024-03-05", folder_path: "" },
    ]);

    // The session list shows them.
    await page.goto(new URL("/app", app.origin).href);
    await page.getByText("Legacy roadmap review").first().waitFor();
    await page.getByText("Recovered transcript — 2024-03-05").first().waitFor();
    await photograph(page, "legacy-import/session-list");

    const firstRun = report.latestRun.id;
    await browser.close();
    await app.stop({ keepHome: true });
    app = await startBrevanto({}, { home: app.home });
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    assert.deepEqual((await invokeInPage(page, "plugin:db|wait_until_ready")).resolved, null);
    const { resolved: again } = await invokeInPage(page, "plugin:db|get_legacy_import_report");
    assert.equal(again.latestRun.id, firstRun, "the second launch ran no import");
    assert.deepEqual(rows(app, "SELECT COUNT(*) AS n FROM migration_import_runs"), [{ n: 1 }]);

    // Asked for again, the unchanged files are only recorded; the session documents are read again and match.
    const { resolved: runId } = await invokeInPage(page, "plugin:db|run_legacy_import", { dryRun: false });
    const { resolved: rerun } = await invokeInPage(page, "plugin:db|get_legacy_import_report");
    assert.equal(rerun.latestRun.id, runId);
    assert.equal(rerun.latestRun.importedCount, 0);
    for (const item of rerun.items) {
      assert.equal(item.status, item.sourceKind === "session_document" ? "complete" : "unchanged", item.sourcePath);
    }
    assert.deepEqual(rows(app, "SELECT COUNT(*) AS n FROM sessions WHERE id LIKE 'legacy-%'"), [{ n: 2 }]);
    const { refused } = await invokeInPage(page, "plugin:db|run_legacy_import", { dryRun: "no" });
    assert.match(String(refused), /^invalid args `dryRun` for command `run_legacy_import`: /);
  });

  it("Settings > Advanced checks the folder, imports again and removes the verified files, freeing the bytes it said", async () => {
    const base = legacyBase(app.home);
    const errors = [];
    watchErrors(page, errors);
    // A person added to the earlier library since the last import: the check names it, the import takes it.
    await writeFile(join(base, "humans", "bob.md"), "---\nname: Bob Legacy\n---\nMet at the station\n");
    await page.goto(new URL("/app/settings?tab=advanced", app.origin).href);
    const section = page.getByRole("group", { name: "Earlier library" });
    await section.getByText(`complete. Folder: ${base}`).waitFor();
    await section.getByRole("button", { name: "Check again" }).click();
    await section.getByText("Since the last import: 1 new file.").waitFor();
    await section.getByRole("list", { name: "Files that differ" }).getByText("humans/bob.md").waitFor();
    await photograph(page, "legacy-import/settings-checked");
    assert.deepEqual(rows(app, "SELECT COUNT(*) AS n FROM humans WHERE name = 'Bob Legacy'"), [{ n: 0 }], "a check imports nothing");

    await section.getByRole("button", { name: "Import again" }).click();
    await section.getByText(/^Imported again: /).waitFor();
    assert.deepEqual(rows(app, "SELECT COUNT(*) AS n FROM humans WHERE name = 'Bob Legacy'"), [{ n: 1 }]);

    // What the cleanup may remove: the run's imported notes and metadata files, as they are on disk.
    const { resolved: report } = await invokeInPage(page, "plugin:db|get_legacy_import_report");
    const planned = report.items
      .filter((item) => ["complete", "unchanged"].includes(item.status) && /\.(md|json)$/.test(item.sourcePath))
      .map((item) => item.sourcePath);
    assert.ok(planned.includes("humans/bob.md") && planned.includes("sessions/legacy-s2/transcript.json"), String(planned));
    const sizes = await Promise.all(planned.map(async (path) => (await stat(join(base, path))).size));
    const bytes = sizes.reduce((sum, size) => sum + size, 0);
    const { resolved: status } = await invokeInPage(page, "plugin:db|get_legacy_cleanup_status");
    assert.deepEqual(status, {
      migrationReady: true,
      migrationVerified: true,
      available: true,
      alreadyCleaned: false,
      fileCount: planned.length,
      totalBytes: bytes,
      sourceRoot: base,
      blockingReason: null,
    });

    await section.getByText(`${planned.length} imported files (`).waitFor();
    await photograph(page, "legacy-import/settings-imported");
    await section.getByRole("button", { name: "Remove old files…" }).click();
    const dialog = page.getByRole("dialog", { name: "Remove the old files?" });
    await dialog.getByText(base, { exact: true }).waitFor();
    await photograph(page, "legacy-import/settings-remove-confirmation");
    await dialog.getByRole("button", { name: "Remove files" }).click();
    // The screen tells the files and bytes the cleanup answered: the ones the status named (a library
    // this small is told in bytes or tenths of a kilobyte).
    const size = bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(1)} KB`;
    await section.getByText(`Removed ${planned.length} files (${size}).`).waitFor();
    await section.getByText("The earlier library's imported files were removed.").waitFor();
    assert.equal(await section.getByRole("button", { name: "Import again" }).count(), 0, "nothing is left to import");
    await photograph(page, "legacy-import/settings-removed");

    for (const path of planned) {
      await assert.rejects(stat(join(base, path)), { code: "ENOENT" }, path);
    }
    // The folders that held only imported files went with them; the library's root and the database stay.
    await assert.rejects(stat(join(base, "sessions", "legacy-s2")), { code: "ENOENT" });
    assert.ok((await stat(join(base, "app.db"))).isFile());
    const { resolved: after } = await invokeInPage(page, "plugin:db|get_legacy_cleanup_status");
    assert.deepEqual([after.alreadyCleaned, after.available, after.blockingReason], [true, false, null]);
    // A second cleanup finds nothing to do.
    const { resolved: again } = await invokeInPage(page, "plugin:db|cleanup_legacy_files");
    assert.deepEqual(again, { deletedFileCount: 0, deletedBytes: 0 });
    assert.deepEqual(rows(app, "SELECT COUNT(*) AS n FROM sessions WHERE id LIKE 'legacy-%'"), [{ n: 2 }]);
    assert.deepEqual(errors, []);
  });
});
