#pragma once
// The import of the earlier file library into the application database.
//
//   legacy_import_run     one run over a library folder: every source file read (those an earlier
//                         run imported unchanged only recorded), its rows written in a transaction
//                         of its own, with the run, its items and targets and "legacy_v1" recorded
//   legacy_import_upsert  one row into its table, never over a differing row (built-in templates and
//                         placeholder sessions, documents and transcripts excepted)
//   legacy_import_probe   whether the stored row with the row's id is the very row
//
// Synchronous on one connection, which the run keeps for its whole length. Runs must not overlap:
// the caller serialises them (the database plugin holds one process-wide lock around every run).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <db-core/error.hpp>
#include <db-core/sqlite.hpp>
#include <legacy-vault/rows.hpp>

namespace db_app {

inline constexpr std::int64_t kLegacyImporterVersion = 1;

enum class ImportOutcome { inserted, matched, filled_from_legacy, retained_existing, conflict, missing_dependency, dry_run };

// "inserted", "matched", ..., "dry_run": the status stored for an import target.
std::string_view import_outcome_text(ImportOutcome outcome);

// Whether an identical row with the row's id is stored (and live, for the kinds that have a deletion).
std::expected<bool, db_core::Error> legacy_import_probe(db_core::Connection& conn, const legacy_vault::LegacyRow& row);

// Runs in the caller's open transaction; never begins, commits or rolls back.
std::expected<ImportOutcome, db_core::Error> legacy_import_upsert(db_core::Connection& conn,
                                                                  const legacy_vault::LegacyRow& row);

// The item row of a source that could not be read or was rejected by the reader.
std::expected<void, db_core::Error> legacy_import_record_item_error(db_core::Connection& conn, std::string_view item_id,
                                                                    std::string_view run_id,
                                                                    std::string_view source_path,
                                                                    std::string_view source_kind,
                                                                    std::string_view source_sha256,
                                                                    std::string_view error);

struct LegacyImportError {
  enum class Kind { io, database };
  Kind kind;
  std::string message;  // the I/O error's or the database layer's own text
};

// The run's id, or why it stopped. An I/O error (the library could not be listed) and every database
// error after the run's start are recorded on the run as "failed" first (best effort for the latter).
std::expected<std::string, LegacyImportError> legacy_import_run(db_core::Connection& conn,
                                                                const std::filesystem::path& source_root,
                                                                bool dry_run);

}  // namespace db_app
