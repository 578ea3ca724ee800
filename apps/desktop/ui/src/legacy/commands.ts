// The earlier library's commands: the last real import's report, a run of the import (a check when
// `dryRun`), the items a check recorded (the report names only real runs), and the clean-up.

import { dbCommands, type LegacyCleanupResult, type LegacyCleanupStatus, type LegacyImportItemReport, type LegacyImportReport } from "../bindings";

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
  items: dbCommands.getLegacyImportItems,
  cleanupStatus: dbCommands.getLegacyCleanupStatus,
  cleanup: dbCommands.cleanupLegacyFiles,
};
