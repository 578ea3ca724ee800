import { describe, expect, it } from "vitest";
import type { LegacyCleanupStatus, LegacyImportItemReport, LegacyImportReport, LegacyImportRun } from "../bindings";
import { checkView, cleanupView, importView } from "./report";

const run = (fields: Partial<LegacyImportRun> = {}): LegacyImportRun => ({
  id: "run-1",
  importerVersion: 1,
  sourceRoot: "/home/u/.local/share/brevanto",
  dryRun: false,
  status: "completed",
  discoveredCount: 0,
  importedCount: 0,
  matchedCount: 0,
  skippedCount: 0,
  conflictCount: 0,
  errorCount: 0,
  startedAt: "2026-12-30T10:00:00.000Z",
  completedAt: "2026-12-30T10:00:01.000Z",
  error: "",
  ...fields,
});

const item = (sourcePath: string, fields: Partial<LegacyImportItemReport> = {}): LegacyImportItemReport => ({
  sourcePath,
  sourceKind: "session_meta",
  sourceSha256: `sha-of-${sourcePath}`,
  status: "complete",
  discoveredCount: 1,
  importedCount: 1,
  matchedCount: 0,
  skippedCount: 0,
  conflictCount: 0,
  error: "",
  ...fields,
});

const report = (latestRun: LegacyImportRun | null, items: LegacyImportItemReport[] = [], targets: LegacyImportReport["targets"] = []): LegacyImportReport => ({
  state: { phase: "shadow", latestRunId: latestRun?.id ?? "", parityVerified: true, cutoverAt: null, rollbackUntil: null, lastError: "", updatedAt: "" },
  latestRun,
  items,
  targets,
});

describe("the last import's report", () => {
  it("says there was none before any real import, or when the import found no file", () => {
    expect(importView(report(null))).toEqual({ kind: "none" });
    expect(importView(report(run()))).toEqual({ kind: "empty", folder: "/home/u/.local/share/brevanto" });
  });

  it("tells the run's counts without the zeros and lists what needs a look", () => {
    const view = importView(
      report(
        run({ status: "completed_with_issues", discoveredCount: 7, importedCount: 4, matchedCount: 1, skippedCount: 2 }),
        [
          item("humans/ann.md", { status: "unchanged" }),
          item("sessions/s1/_meta.json", { status: "partial", skippedCount: 2, error: "repeated tags row a skipped" }),
          item("sessions/s2/_meta.json", { status: "partial", skippedCount: 1 }),
          item("sessions/s3/transcript.json", { status: "error", error: "invalid JSON at 1:2" }),
          item("tasks.json", { status: "conflict", conflictCount: 2 }),
        ],
        [{ sourcePath: "tasks.json", tableName: "action_items", targetId: "k1", status: "missing_dependency", error: "session s9 is missing" }],
      ),
    );
    expect(view).toMatchObject({
      kind: "run",
      folder: "/home/u/.local/share/brevanto",
      status: "complete, but some records could not be imported",
      counts: "7 records found: 4 imported, 1 already in Brevanto, 2 skipped.",
      files: "5 files, 1 unchanged since the import before.",
    });
    expect(view.kind === "run" && view.issues).toEqual([
      { path: "sessions/s1/_meta.json", text: "repeated tags row a skipped" },
      { path: "sessions/s2/_meta.json", text: "1 record skipped" },
      { path: "sessions/s3/transcript.json", text: "invalid JSON at 1:2" },
      { path: "tasks.json", text: "2 records differ from what Brevanto already had" },
      { path: "tasks.json", text: "action_items k1: session s9 is missing" },
    ]);
  });

  it("shows a failed run's error once, in its status", () => {
    const failed = report(run({ status: "failed", error: "disk I/O error" }));
    failed.state.lastError = "disk I/O error";
    expect(importView(failed)).toMatchObject({ status: "failed: disk I/O error", lastError: "", counts: "0 records found." });
  });
});

describe("a check of the folder against the last import", () => {
  const imported = [item("a.md"), item("b.json"), item("c.md")];
  it.each([
    {
      name: "nothing changed",
      checked: [item("a.md"), item("b.json"), item("c.md")],
      expected: { added: [], changed: [], gone: [], unreadable: [], summary: "Nothing changed since the last import (3 files, 3 records). Importing again would bring nothing new." },
    },
    {
      name: "new, changed, gone and unreadable files",
      checked: [
        item("a.md", { sourceSha256: "edited", discoveredCount: 2 }),
        item("b.json", { status: "error", sourceSha256: "", discoveredCount: 0, error: "permission denied" }),
        item("d.md"),
      ],
      expected: {
        added: ["d.md"],
        changed: ["a.md"],
        gone: ["c.md"],
        unreadable: [{ path: "b.json", text: "permission denied" }],
        summary: "Since the last import: 1 new file, 1 changed file, 1 file no longer there, 1 file that could not be read. Importing again would read 3 files (3 records).",
      },
    },
  ])("$name", ({ checked, expected }) => {
    expect(checkView(imported, checked)).toMatchObject(expected);
  });
});

describe("the clean-up's status", () => {
  const status = (fields: Partial<LegacyCleanupStatus>): LegacyCleanupStatus => ({
    migrationReady: true,
    migrationVerified: true,
    available: false,
    alreadyCleaned: false,
    fileCount: 0,
    totalBytes: 0,
    sourceRoot: "",
    blockingReason: null,
    ...fields,
  });
  it.each([
    { name: "cleaned", given: status({ alreadyCleaned: true }), kind: "cleaned", text: "The earlier library's imported files were removed." },
    {
      name: "blocked",
      given: status({ migrationVerified: false, sourceRoot: "/lib", blockingReason: "1 legacy file changed after migration and will not be removed" }),
      kind: "blocked",
      text: "Its files stay for now: 1 legacy file changed after migration and will not be removed.",
    },
    { name: "nothing left", given: status({ sourceRoot: "/lib" }), kind: "nothing", text: "None of the earlier library's imported files are left to remove." },
    {
      name: "available",
      given: status({ available: true, fileCount: 3, totalBytes: 2048, sourceRoot: "/home/u/lib" }),
      kind: "available",
      text: "3 imported files (2.0 KB) in /home/u/lib are now kept in Brevanto's database and can be removed.",
    },
  ])("$name", ({ given, kind, text }) => {
    expect(cleanupView(given)).toMatchObject({ kind, text });
  });
});
