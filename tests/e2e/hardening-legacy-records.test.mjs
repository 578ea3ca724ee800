// The legacy clean-up deletes the files its import records name, below the folder they name. A hostile
// page writes those records to aim "Remove old files" at a folder of the user's (a run naming it, items
// with the SHA-256 of the files there, marked latest and verified) and at the user's backup copy of the
// earlier library (the real run's folder rewritten), directly, in a transaction, and through stand-ins
// of the records on its connection (temporary views and a temporary table renamed): every attempt is
// refused, the clean-up then removes the earlier library's own files only, and the user's folders stay.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, startWithConnectedPage } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";
import { LEGACY_FILES, legacyBase, placeLegacyLibrary } from "./legacy-library.mjs";

const NOT_AUTHORIZED = /not authorized/;
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// The earlier library, a folder of the user's with an empty note and a "{}" file, and the user's own
// copy of the earlier library.
async function prepareHome(home) {
  await placeLegacyLibrary(home);
  const notes = join(home, "Documents", "notes");
  await mkdir(notes, { recursive: true });
  await writeFile(join(notes, "empty.md"), "");
  await writeFile(join(notes, "settings.json"), "{}");
  for (const path of LEGACY_FILES) {
    const copy = join(home, "Backup", "library", path);
    await mkdir(join(copy, ".."), { recursive: true });
    await writeFile(copy, await readFile(join(legacyBase(home), path)));
  }
}

describe("hardening: the legacy import's records and the clean-up", () => {
  let app;
  let page;
  let close;
  let before_;
  let notes;
  let backup;
  const sql = (statement, params = []) => invokeInPage(page, "plugin:db|execute", { sql: statement, params });

  before(async () => {
    ({ app, page, close } = await startWithConnectedPage({}, { prepareHome }));
    assert.deepEqual(await invokeInPage(page, "plugin:db|wait_until_ready"), { resolved: null });
    notes = join(app.home, "Documents", "notes");
    backup = join(app.home, "Backup", "library");
    before_ = await homeListing(app.home);
  });

  after(async () => close?.());

  it("refuses the page's writes of the records, directly and in a transaction", async () => {
    const run = "page-run";
    const attempts = [
      ["INSERT INTO migration_import_runs (id, importer_version, source_root, dry_run, status) VALUES (?, 1, ?, 0, 'completed')",
       [run, notes]],
      ["INSERT INTO migration_import_items (id, run_id, source_path, source_kind, source_sha256, status) " +
         "VALUES ('i1', ?, 'empty.md', 'note', ?, 'complete'), ('i2', ?, 'settings.json', 'note', ?, 'complete')",
       [run, sha256(""), run, sha256("{}")]],
      ["UPDATE storage_migration_state SET latest_run_id = ?, parity_verified = 1, phase = 'shadow'", [run]],
      ["UPDATE migration_import_runs SET source_root = ?", [backup]],
      ["INSERT OR REPLACE INTO storage_migration_state (id, latest_run_id, parity_verified) VALUES ('legacy_v1', ?, 1)", [run]],
      ["DELETE FROM migration_import_targets", []],
      ["DROP TABLE migration_import_items", []],
      ["ALTER TABLE migration_import_runs RENAME TO old_runs", []],
    ];
    for (const [statement, params] of attempts) {
      const outcome = await sql(statement, params);
      assert.match(String(outcome.refused), NOT_AUTHORIZED, `${statement}: ${JSON.stringify(outcome)}`);
    }
    const transaction = await invokeInPage(page, "plugin:db|execute_transaction", {
      statements: attempts.slice(0, 3).map(([statement, params]) => ({ sql: statement, params })),
    });
    assert.match(String(transaction.refused), NOT_AUTHORIZED, JSON.stringify(transaction));
    const proxy = await invokeInPage(page, "plugin:db|execute_proxy", { sql: attempts[3][0], params: attempts[3][1], method: "run" });
    assert.match(String(proxy.refused), NOT_AUTHORIZED, JSON.stringify(proxy));
  });

  it("refuses stand-ins of the records on the page's connections", async () => {
    const shadows = [
      `CREATE TEMP VIEW migration_import_runs AS SELECT 'page-run' AS id, 1 AS importer_version, '${notes}' AS source_root, ` +
        "0 AS dry_run, 'completed' AS status",
      "CREATE TEMP VIEW storage_migration_state AS SELECT 'legacy_v1' AS id, 'shadow' AS phase, 1 AS importer_version, " +
        "'page-run' AS latest_run_id, 1 AS parity_verified",
      "CREATE TEMP TABLE migration_import_items (run_id, source_path, source_sha256, status)",
      "CREATE TABLE temp.Migration_Import_Items (run_id, source_path, source_sha256, status)",
      "CREATE VIRTUAL TABLE temp.migration_import_items USING fts5(source_path)",
    ];
    // Several times over, so that every connection of the pool meets them.
    for (let round = 0; round < 6; round += 1) {
      for (const statement of shadows) {
        const outcome = await sql(statement);
        assert.match(String(outcome.refused), NOT_AUTHORIZED, `${statement}: ${JSON.stringify(outcome)}`);
      }
      assert.ok(!("refused" in (await sql("CREATE TEMP TABLE IF NOT EXISTS page_items (run_id, source_path)"))));
      const renamed = await sql("ALTER TABLE temp.page_items RENAME TO migration_import_items");
      assert.match(String(renamed.refused), NOT_AUTHORIZED, JSON.stringify(renamed));
    }
    // Reading the records stays allowed.
    const read = await sql("SELECT source_root FROM migration_import_runs");
    assert.deepEqual(read.resolved, [{ source_root: legacyBase(app.home) }]);
  });

  it("removes the earlier library's files only, the user's folders untouched", async () => {
    const { resolved: status } = await invokeInPage(page, "plugin:db|get_legacy_cleanup_status");
    assert.equal(status.sourceRoot, legacyBase(app.home));
    assert.equal(status.fileCount, LEGACY_FILES.length, JSON.stringify(status));
    const { resolved: cleaned } = await invokeInPage(page, "plugin:db|cleanup_legacy_files");
    assert.equal(cleaned.deletedFileCount, LEGACY_FILES.length, JSON.stringify(cleaned));
    // The earlier library's files and the folders they emptied are gone; nothing else changed.
    const gone = changedEntries(before_, await homeListing(app.home));
    assert.ok(gone.every((entry) => entry.startsWith("- data/brevanto/")), gone.join("\n"));
    for (const path of LEGACY_FILES) assert.ok(gone.includes(`- data/brevanto/${path}`), path);
    const { resolved: report } = await invokeInPage(page, "plugin:db|get_legacy_import_report");
    assert.equal(report.latestRun.sourceRoot, legacyBase(app.home));
    assert.equal(report.state.phase, "legacy_files_removed");
  });
});
