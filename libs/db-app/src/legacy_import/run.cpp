// One import run over the earlier library: sources read one at a time, each written in a transaction of
// its own, with the bookkeeping of the run, its items and targets and the migration state.
#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include <base/utf8.hpp>
#include <base/uuid.hpp>
#include <legacy-vault/document_ids.hpp>
#include <legacy-vault/reader.hpp>
#include <legacy-vault/row_helpers.hpp>
#include <legacy-vault/walk.hpp>

#include "db-app/legacy_import.hpp"
#include "legacy_import/sql.hpp"
#include "relaxed_sync.hpp"

namespace db_app {
namespace lv = legacy_vault;
using legacy_import::flag;
using legacy_import::Values;

namespace {

constexpr std::string_view kBeginImmediate = "BEGIN IMMEDIATE";
constexpr std::int64_t kCountMax = std::numeric_limits<std::int64_t>::max();

using DbVoid = std::expected<void, db_core::Error>;

DbVoid ok_or(std::expected<std::int64_t, db_core::Error> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

std::int64_t capped(std::uint64_t n) { return n > static_cast<std::uint64_t>(kCountMax) ? kCountMax : static_cast<std::int64_t>(n); }

std::int64_t saturating_add(std::int64_t a, std::int64_t b) { return a > kCountMax - b ? kCountMax : a + b; }

struct UnchangedSource {
  std::string item_id;
  const lv::LegacySource* source;
  std::string sha;
};

struct Run {
  db_core::Connection& conn;
  std::string id;
  std::string root_text;
  bool dry_run = false;
  std::filesystem::path root;
  std::vector<lv::LegacyDocumentBaseline> baselines;
  lv::LegacyDocumentIdIndex document_ids;
  std::vector<UnchangedSource> unchanged;  // found unchanged, not recorded yet
};

// Unchanged files only add bookkeeping rows, which no other step of the run reads: they are recorded
// this many at a time in one transaction (one commit, not one each, and not one between every two
// imported files of a session folder), and all of them before the run is finished.
constexpr std::size_t kUnchangedBatch = 256;

DbVoid start_legacy_import_run(Run& run) {
  return db_core::in_transaction(run.conn, [&]() -> DbVoid {
    auto inserted = legacy_import::execute(
        run.conn,
        "INSERT INTO migration_import_runs (id, importer_version, source_root, dry_run, status) "
        "VALUES (?, ?, ?, ?, 'running')",
        {run.id, kLegacyImporterVersion, run.root_text, flag(run.dry_run)});
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    if (run.dry_run) return {};
    return ok_or(legacy_import::execute(
        run.conn,
        "UPDATE storage_migration_state SET phase = 'shadow', latest_run_id = ?, parity_verified = 0, last_error = '', "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = 'legacy_v1'",
        {run.id}));
  }, kBeginImmediate);
}

DbVoid fail_legacy_import_run(Run& run, std::string_view error) {
  return db_core::in_transaction(run.conn, [&]() -> DbVoid {
    auto failed = legacy_import::execute(
        run.conn,
        "UPDATE migration_import_runs SET status = 'failed', error = ?, "
        "completed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?",
        {error, run.id});
    if (!failed) return std::unexpected(std::move(failed.error()));
    return ok_or(legacy_import::execute(
        run.conn,
        "UPDATE storage_migration_state SET latest_run_id = ?, last_error = ?, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = 'legacy_v1' "
        "AND EXISTS (SELECT 1 FROM migration_import_runs WHERE id = ? AND dry_run = 0)",
        {run.id, error, run.id}));
  }, kBeginImmediate);
}

DbVoid finish_legacy_import_run(Run& run) {
  return db_core::in_transaction(run.conn, [&]() -> DbVoid {
    auto sums = legacy_import::bound(
        run.conn,
        "SELECT COALESCE(SUM(discovered_count), 0), COALESCE(SUM(imported_count), 0), "
        "COALESCE(SUM(matched_count), 0), COALESCE(SUM(skipped_count), 0), COALESCE(SUM(conflict_count), 0), "
        "COALESCE(SUM(CASE WHEN status IN ('error', 'partial') THEN 1 ELSE 0 END), 0) "
        "FROM migration_import_items WHERE run_id = ?",
        {run.id});
    if (!sums) return std::unexpected(std::move(sums.error()));
    auto row = sums->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(db_core::Error::row_not_found());
    std::array<std::int64_t, 6> n{};
    for (int i = 0; i < 6; ++i) n[static_cast<std::size_t>(i)] = sums->column_int64(i);
    sums->reset();
    const auto [discovered, imported, matched, skipped, conflicts, errors] = n;
    const std::string_view status = skipped > 0 || errors > 0 ? "completed_with_issues"
                                    : conflicts > 0           ? "completed_with_conflicts"
                                                              : "completed";
    auto updated = legacy_import::execute(
        run.conn,
        "UPDATE migration_import_runs SET status = ?, discovered_count = ?, imported_count = ?, matched_count = ?, "
        "skipped_count = ?, conflict_count = ?, error_count = ?, completed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
        "WHERE id = ?",
        {status, discovered, imported, matched, skipped, conflicts, errors, run.id});
    if (!updated) return std::unexpected(std::move(updated.error()));
    return ok_or(legacy_import::execute(
        run.conn,
        "UPDATE storage_migration_state SET latest_run_id = ?, importer_version = ?, "
        "parity_verified = CASE WHEN ? = 'completed' THEN 1 ELSE 0 END, "
        "last_error = CASE WHEN ? = 'completed' THEN '' ELSE ? END, "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = 'legacy_v1' "
        "AND EXISTS (SELECT 1 FROM migration_import_runs WHERE id = ? AND dry_run = 0)",
        {run.id, kLegacyImporterVersion, status, status, status, run.id}));
  }, kBeginImmediate);
}

std::expected<bool, db_core::Error> source_already_imported(Run& run, std::string_view source_path,
                                                            std::string_view sha) {
  return legacy_import::select_flag(
      run.conn,
      "SELECT EXISTS(SELECT 1 FROM migration_import_items AS item JOIN migration_import_runs AS run "
      "ON run.id = item.run_id WHERE item.source_path = ? AND item.source_sha256 = ? "
      "AND item.status IN ('complete', 'unchanged') AND run.importer_version = ? AND run.dry_run = 0)",
      {source_path, sha, kLegacyImporterVersion});
}

DbVoid copy_unchanged_source(Run& run, std::string_view item_id, const lv::LegacySource& source,
                             std::string_view sha) {
  auto copied = legacy_import::execute(
      run.conn,
      "INSERT INTO migration_import_items (id, run_id, source_path, source_kind, source_sha256, status, "
      "discovered_count, imported_count, matched_count, skipped_count, conflict_count, error, completed_at) "
      "SELECT ?, ?, previous.source_path, previous.source_kind, previous.source_sha256, 'unchanged', "
      "previous.discovered_count, 0, previous.discovered_count, 0, 0, '', strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
      "FROM migration_import_items AS previous JOIN migration_import_runs AS previous_run "
      "ON previous_run.id = previous.run_id WHERE previous.source_path = ? AND previous.source_sha256 = ? "
      "AND previous.status IN ('complete', 'unchanged') AND previous_run.importer_version = ? "
      "AND previous_run.dry_run = 0 ORDER BY previous.created_at DESC LIMIT 1",
      {item_id, run.id, source.source_path, sha, kLegacyImporterVersion});
  if (!copied) return std::unexpected(std::move(copied.error()));
  if (*copied == 0) return {};
  return ok_or(legacy_import::execute(
      run.conn,
      "INSERT INTO migration_import_targets (id, run_id, item_id, source_path, source_kind, table_name, target_id, "
      "status) SELECT DISTINCT ? || ':' || previous.table_name || ':' || previous.target_id, ?, ?, ?, ?, "
      "previous.table_name, previous.target_id, 'unchanged' FROM migration_import_targets AS previous "
      "JOIN migration_import_items AS previous_item ON previous_item.id = previous.item_id "
      "JOIN migration_import_runs AS previous_run ON previous_run.id = previous.run_id "
      "WHERE previous_item.source_path = ? AND previous_item.source_sha256 = ? "
      "AND previous_item.status IN ('complete', 'unchanged') AND previous_run.importer_version = ? "
      "AND previous_run.dry_run = 0 "
      // A target carries its item's source path: the index on it keeps the copy off the whole table.
      "AND previous.source_path = ? "
      "ORDER BY previous.created_at DESC",
      {item_id, run.id, item_id, source.source_path, lv::legacy_source_kind_text(source.kind), source.source_path, sha,
       kLegacyImporterVersion, source.source_path}));
}

// The item of each unchanged source found since the last time, and its copied targets: they commit
// together, so no unchanged item is left without its targets.
DbVoid record_unchanged_sources(Run& run) {
  if (run.unchanged.empty()) return {};
  auto pending = std::exchange(run.unchanged, {});
  return db_core::in_transaction(run.conn, [&]() -> DbVoid {
    for (const auto& u : pending) {
      if (auto copied = copy_unchanged_source(run, u.item_id, *u.source, u.sha); !copied) return copied;
    }
    return {};
  }, kBeginImmediate);
}

DbVoid record_unchanged_source(Run& run, std::string item_id, const lv::LegacySource& source, std::string sha) {
  run.unchanged.push_back({std::move(item_id), &source, std::move(sha)});
  return run.unchanged.size() >= kUnchangedBatch ? record_unchanged_sources(run) : DbVoid{};
}

// A summary that an earlier run imported from a ".md" note, brought up to date while nobody changed it.
DbVoid refresh_legacy_document(Run& run, const lv::LegacyDocumentBaseline& baseline, const lv::SessionDocument& row) {
  if (lv::is_blank_legacy_text(row.body)) return {};
  const auto& old = baseline.document;
  return ok_or(legacy_import::execute(
      run.conn,
      "UPDATE session_documents SET session_id = ?, kind = ?, template_id = ?, "
      "title = CASE WHEN ? THEN title ELSE ? END, body_format = ?, body = ?, source_hash = ?, sort_order = ?, "
      "created_by = ?, updated_by = ?, created_at = ?, updated_at = ? "
      "WHERE id = ? AND session_id IS ? AND kind IS ? AND template_id IS ? AND title IS ? AND body_format IS ? "
      "AND body IS ? AND source_hash IS ? AND sort_order IS ? AND created_by IS ? AND created_at IS ? "
      "AND updated_at IS ? AND deleted_at IS NULL "
      "AND EXISTS (SELECT 1 FROM storage_migration_state WHERE id = 'legacy_v1' AND parity_verified = 0) "
      "AND EXISTS (SELECT 1 FROM migration_import_targets AS target "
      "JOIN migration_import_items AS item ON item.id = target.item_id "
      "JOIN migration_import_runs AS run ON run.id = target.run_id "
      "WHERE target.table_name = 'session_documents' AND target.target_id = session_documents.id "
      "AND target.source_path = ? AND target.status = 'inserted' AND item.source_sha256 = ? AND run.dry_run = 0)",
      {row.session_id, row.kind, row.template_id, flag(base::trim_unicode_white_space(row.title).empty()), row.title,
       row.body_format, row.body, row.source_hash, row.sort_order, row.created_by, row.created_by, row.created_at,
       row.updated_at, old.id, old.session_id, old.kind, old.template_id, old.title, old.body_format, old.body,
       old.source_hash, old.sort_order, old.created_by, old.created_at, old.updated_at, baseline.earlier_source_path,
       old.source_hash}));
}

DbVoid import_legacy_source(Run& run, std::string_view item_id, const lv::LegacySource& source, std::string_view sha,
                            lv::LegacySourceRows& read) {
  const auto kind_text = lv::legacy_source_kind_text(source.kind);
  return db_core::in_transaction(run.conn, [&]() -> DbVoid {
    std::int64_t imported = 0, matched = 0, conflicts = 0, missing = 0, repeated = 0;
    std::string issues = read.issues;
    std::set<std::string, std::less<>> targets;
    for (const auto& row : read.rows) {
      const auto table = lv::legacy_row_table_name(row);
      const auto row_id = lv::legacy_row_id(row);
      std::string target_id = std::string(item_id) + ":" + std::string(table) + ":" + std::string(row_id);
      // One file naming the same row twice: the repeat is skipped and named, not a failed run.
      if (!targets.insert(target_id).second) {
        if (!issues.empty()) issues += "; ";
        issues += "repeated " + std::string(table) + " row " + std::string(row_id) + " skipped";
        ++repeated;
        continue;
      }
      auto outcome = ImportOutcome::dry_run;
      if (!run.dry_run) {
        auto written = legacy_import_upsert(run.conn, row);
        if (!written) return std::unexpected(std::move(written.error()));
        outcome = *written;
      }
      switch (outcome) {
        case ImportOutcome::inserted: ++imported; break;
        case ImportOutcome::matched:
        case ImportOutcome::filled_from_legacy:
        case ImportOutcome::retained_existing: ++matched; break;
        case ImportOutcome::conflict: ++conflicts; break;
        case ImportOutcome::missing_dependency: ++missing; break;
        case ImportOutcome::dry_run: break;
      }
      std::string_view status = import_outcome_text(outcome);
      const std::optional<std::string>* note = std::visit(
          [](const auto& r) -> const std::optional<std::string>* {
            if constexpr (requires { r.import_note; }) {
              return &r.import_note;
            } else {
              return nullptr;
            }
          },
          row);
      const bool replaceable = outcome == ImportOutcome::inserted || outcome == ImportOutcome::matched ||
                               outcome == ImportOutcome::filled_from_legacy;
      if (replaceable && note && note->has_value()) status = **note;
      auto recorded = legacy_import::execute(
          run.conn,
          "INSERT INTO migration_import_targets (id, run_id, item_id, source_path, source_kind, table_name, target_id, "
          "status) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {target_id, run.id, item_id, source.source_path, kind_text, table, row_id, status});
      if (!recorded) return std::unexpected(std::move(recorded.error()));
    }
    const auto discovered = saturating_add(capped(read.skipped_entries), static_cast<std::int64_t>(read.rows.size()));
    const auto skipped = saturating_add(saturating_add(capped(read.skipped_entries), repeated), missing);
    const std::string_view status = run.dry_run                       ? "dry_run"
                                    : skipped != 0 || !issues.empty() ? "partial"
                                    : conflicts > 0                   ? "conflict"
                                                                      : "complete";
    return ok_or(legacy_import::execute(
        run.conn,
        "INSERT INTO migration_import_items (id, run_id, source_path, source_kind, source_sha256, status, "
        "discovered_count, imported_count, matched_count, skipped_count, conflict_count, error, completed_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
        {item_id, run.id, source.source_path, kind_text, sha, status, discovered, imported, matched, skipped, conflicts,
         issues}));
  }, kBeginImmediate);
}

bool must_be_read(const Run& run, const lv::LegacySource& source) {
  if (run.dry_run || source.kind == lv::LegacySourceKind::session_document) return true;
  return std::any_of(run.baselines.begin(), run.baselines.end(), [&](const lv::LegacyDocumentBaseline& b) {
    return b.source_path == source.source_path || (!b.superseded && b.earlier_source_path == source.source_path);
  });
}

DbVoid import_source(Run& run, const lv::LegacySource& source) {
  const auto kind_text = lv::legacy_source_kind_text(source.kind);
  auto item_id = lv::legacy_text_sha256(run.id + ":" + source.source_path);
  auto bytes = lv::read_legacy_source_file(source.path);
  if (!bytes) {
    return legacy_import_record_item_error(run.conn, item_id, run.id, source.source_path, kind_text, "", bytes.error());
  }
  auto sha = lv::legacy_source_sha256(*bytes);
  if (!must_be_read(run, source)) {
    auto unchanged = source_already_imported(run, source.source_path, sha);
    if (!unchanged) return std::unexpected(std::move(unchanged.error()));
    if (*unchanged) return record_unchanged_source(run, std::move(item_id), source, std::move(sha));
  }
  auto read = lv::read_legacy_vault(run.root, source, *bytes, sha);
  if (!read) {
    return legacy_import_record_item_error(run.conn, item_id, run.id, source.source_path, kind_text, sha, read.error());
  }
  bytes = std::string();
  auto* document = read->rows.empty() ? nullptr : std::get_if<lv::SessionDocument>(&read->rows.front());
  if (!run.dry_run && document) {
    auto baseline = std::find_if(run.baselines.begin(), run.baselines.end(),
                                 [&](const auto& b) { return b.source_path == source.source_path; });
    if (baseline != run.baselines.end()) {
      if (auto refreshed = refresh_legacy_document(run, *baseline, *document); !refreshed) return refreshed;
    }
  }
  if (document) lv::dedupe_legacy_document_id(run.document_ids, *document, source.source_path, sha);
  return import_legacy_source(run, item_id, source, sha, *read);
}

// The sources in list order. Their commits do not wait for the disk; the commit that finishes or fails
// the run, after this, syncs them all.
DbVoid import_sources(Run& run, const std::vector<lv::LegacySource>& sources) {
  const detail::RelaxedSync relaxed(run.conn);
  for (const auto& source : sources) {
    if (auto done = import_source(run, source); !done) {
      if (run.conn.transaction_depth() > 0) (void)run.conn.rollback();
      return done;
    }
  }
  return record_unchanged_sources(run);
}

LegacyImportError database_error(const db_core::Error& error) {
  return {LegacyImportError::Kind::database, error.to_string()};
}

}  // namespace

std::expected<std::string, LegacyImportError> legacy_import_run(db_core::Connection& conn,
                                                                const std::filesystem::path& source_root,
                                                                bool dry_run) {
  auto id = base::new_uuid_v4();
  if (!id) return std::unexpected(LegacyImportError{LegacyImportError::Kind::database, "no random run id available"});
  Run run{conn, std::move(*id), base::to_valid_utf8(source_root.native()), dry_run, source_root, {}, {}};
  if (auto started = start_legacy_import_run(run); !started) return std::unexpected(database_error(started.error()));

  auto library = lv::list_legacy_sources(source_root);
  if (!library) {
    if (auto recorded = fail_legacy_import_run(run, library.error()); !recorded) {
      return std::unexpected(database_error(recorded.error()));
    }
    return std::unexpected(LegacyImportError{LegacyImportError::Kind::io, library.error()});
  }
  run.baselines = std::move(library->baselines);
  auto finished = import_sources(run, library->sources);
  if (finished) finished = finish_legacy_import_run(run);
  if (!finished) {
    // The run is recorded as failed where the database still lets it be; the error stands either way.
    if (conn.transaction_depth() > 0) (void)conn.rollback();
    (void)fail_legacy_import_run(run, finished.error().to_string());
    return std::unexpected(database_error(finished.error()));
  }
  return run.id;
}

}  // namespace db_app
