// The earlier file library as Settings > Advanced tells it: the last import's report in sentences, what
// a check (a dry run) found against that import, and the clean-up's status.

import type { LegacyCleanupStatus, LegacyImportItemReport, LegacyImportReport, LegacyImportRun } from "../bindings";
import { formatSize } from "../vault/recording";

const plural = (count: number, one: string, many = `${one}s`) => `${count} ${count === 1 ? one : many}`;

/** A run's status as the user reads it. */
export function runStatusText(run: LegacyImportRun): string {
  switch (run.status) {
    case "running":
      return "still running";
    case "completed":
      return "complete";
    case "completed_with_conflicts":
      return "complete, with records that differ from what Brevanto already had";
    case "completed_with_issues":
      return "complete, but some records could not be imported";
    case "failed":
      return run.error ? `failed: ${run.error}` : "failed";
    default:
      return run.status;
  }
}

/** The counts of a real run, leaving out the ones that are zero (the records found always shown). */
export function runCountsText(run: LegacyImportRun): string {
  const parts = [
    run.importedCount > 0 ? `${run.importedCount} imported` : null,
    run.matchedCount > 0 ? `${run.matchedCount} already in Brevanto` : null,
    run.conflictCount > 0 ? `${run.conflictCount} in conflict` : null,
    run.skippedCount > 0 ? `${run.skippedCount} skipped` : null,
    run.errorCount > 0 ? `${run.errorCount} failed` : null,
  ].filter((part): part is string => part !== null);
  const found = `${plural(run.discoveredCount, "record")} found`;
  return parts.length === 0 ? `${found}.` : `${found}: ${parts.join(", ")}.`;
}

export type ReportIssue = { path: string; text: string };

/** What the user should look at: files that failed, were only partly imported or conflict, and records
 * the run could not write, each with the import's own words. */
export function reportIssues(report: LegacyImportReport): ReportIssue[] {
  const issues: ReportIssue[] = [];
  for (const item of report.items) {
    if (item.status === "error") issues.push({ path: item.sourcePath, text: item.error || "could not be read" });
    else if (item.status === "partial") issues.push({ path: item.sourcePath, text: item.error || `${plural(item.skippedCount, "record")} skipped` });
    else if (item.status === "conflict" || item.conflictCount > 0)
      issues.push({ path: item.sourcePath, text: `${plural(item.conflictCount, "record")} differ from what Brevanto already had` });
  }
  for (const target of report.targets) {
    if (target.error) issues.push({ path: target.sourcePath, text: `${target.tableName} ${target.targetId}: ${target.error}` });
  }
  return issues;
}

export type ImportView =
  | { kind: "none" }
  | { kind: "empty"; folder: string }
  | { kind: "run"; folder: string; startedAt: string; status: string; counts: string; files: string; issues: ReportIssue[]; lastError: string };

/** The report as the section shows it; "none" before any real import, "empty" when the last one found
 * no file of an earlier library in its folder (a computer that never had one). */
export function importView(report: LegacyImportReport): ImportView {
  const run = report.latestRun;
  if (!run) return { kind: "none" };
  if (report.items.length === 0 && run.status !== "failed") return { kind: "empty", folder: run.sourceRoot };
  const unchanged = report.items.filter((item) => item.status === "unchanged").length;
  const files = plural(report.items.length, "file") + (unchanged > 0 ? `, ${unchanged} unchanged since the import before` : "");
  return {
    kind: "run",
    folder: run.sourceRoot,
    startedAt: run.startedAt,
    status: runStatusText(run),
    counts: runCountsText(run),
    files: `${files}.`,
    issues: reportIssues(report),
    lastError: run.status === "failed" ? "" : report.state.lastError,
  };
}

export type CheckView = { added: string[]; changed: string[]; gone: string[]; unreadable: ReportIssue[]; records: number; summary: string };

/** A dry run's items against the last real import's: files that are new, changed (another SHA-256) or
 * gone since, files it could not read, and the records it found. Only what differs would change. */
export function checkView(imported: LegacyImportItemReport[], checked: LegacyImportItemReport[]): CheckView {
  const before = new Map(imported.map((item) => [item.sourcePath, item.sourceSha256]));
  const seen = new Set<string>();
  const view: CheckView = { added: [], changed: [], gone: [], unreadable: [], records: 0, summary: "" };
  for (const item of checked) {
    seen.add(item.sourcePath);
    view.records += item.discoveredCount;
    if (item.status === "error") {
      view.unreadable.push({ path: item.sourcePath, text: item.error || "could not be read" });
      continue;
    }
    const sha = before.get(item.sourcePath);
    if (sha === undefined) view.added.push(item.sourcePath);
    else if (sha !== item.sourceSha256) view.changed.push(item.sourcePath);
  }
  for (const item of imported) if (!seen.has(item.sourcePath)) view.gone.push(item.sourcePath);
  const differences = [
    view.added.length > 0 ? `${plural(view.added.length, "new file")}` : null,
    view.changed.length > 0 ? `${plural(view.changed.length, "changed file")}` : null,
    view.gone.length > 0 ? `${plural(view.gone.length, "file")} no longer there` : null,
    view.unreadable.length > 0 ? `${plural(view.unreadable.length, "file")} that could not be read` : null,
  ].filter((part): part is string => part !== null);
  view.summary =
    differences.length === 0
      ? `Nothing changed since the last import (${plural(checked.length, "file")}, ${plural(view.records, "record")}). Importing again would bring nothing new.`
      : `Since the last import: ${differences.join(", ")}. Importing again would read ${plural(checked.length, "file")} (${plural(view.records, "record")}).`;
  return view;
}

export type CleanupView =
  | { kind: "cleaned"; text: string }
  | { kind: "available"; text: string; folder: string; files: number; bytes: number }
  | { kind: "nothing"; text: string }
  | { kind: "blocked"; text: string };

/** The clean-up's status in a sentence, and whether "Remove old files" is offered. */
export function cleanupView(status: LegacyCleanupStatus): CleanupView {
  if (status.alreadyCleaned) return { kind: "cleaned", text: "The earlier library's imported files were removed." };
  if (status.blockingReason !== null) return { kind: "blocked", text: `Its files stay for now: ${status.blockingReason}.`.replace(/\.\.$/, ".") };
  if (!status.available) return { kind: "nothing", text: "None of the earlier library's imported files are left to remove." };
  return {
    kind: "available",
    folder: status.sourceRoot,
    files: status.fileCount,
    bytes: status.totalBytes,
    text: `${plural(status.fileCount, "imported file")} (${formatSize(status.totalBytes)}) in ${status.sourceRoot} are now kept in Brevanto's database and can be removed.`,
  };
}
