// The earlier library's commands: the last real import's report, a run of the import (a check when
// `dryRun`), the items a check recorded (the report names only real runs), and the clean-up.

import { dbCommands, type LegacyCleanupResult, type LegacyCleanupStatus, type LegacyImportItemReport, type LegacyImportReport } from "../bindings";
import { execute } from "../data/db";

export interface LegacyCommands {
  report: () => Promise<LegacyImportReport>;
  run: (dryRun: boolean) => Promise<string>;
  items: (runId: string) => Promise<LegacyImportItemReport[]>;
  cleanupStatus: () => Promise<LegacyCleanupStatus>;
  cleanup: () => Promise<LegacyCleanupResult>;
}

export const bridgeLegacyCommands: LegacyCommands = {
  report: dbCommands.getLegacyImportReport,
  run: dbCommands.runLegacyImport,
  items: (runId) =>
    execute<LegacyImportItemReport>(
      "SELECT source_path AS sourcePath, source_kind AS sourceKind, source_sha256 AS sourceSha256, status, " +
        "discovered_count AS discoveredCount, imported_count AS importedCount, matched_count AS matchedCount, " +
        "skipped_count AS skippedCount, conflict_count AS conflictCount, error " +
        "FROM migration_import_items WHERE run_id = ? ORDER BY source_path",
      [runId],
    ),
  cleanupStatus: dbCommands.getLegacyCleanupStatus,
  cleanup: dbCommands.cleanupLegacyFiles,
};
