#include "db-migrate/error.hpp"

#include <fmt/format.h>

namespace db_migrate {

MigrationError MigrationError::invalid_step_id(std::string step_id) {
  return {Kind::InvalidStepId, 0, 0, std::move(step_id), {}};
}
MigrationError MigrationError::duplicate_version(std::int64_t version, std::string first_step_id,
                                                 std::string second_step_id) {
  return {Kind::DuplicateVersion, version, 0, std::move(first_step_id), std::move(second_step_id)};
}
MigrationError MigrationError::non_synced_alter_table(std::string step_id, std::string table) {
  return {Kind::NonSyncedAlterTable, 0, 0, std::move(step_id), std::move(table)};
}
MigrationError MigrationError::partially_applied(std::int64_t version) {
  return {Kind::PartiallyApplied, version, 0, {}, {}};
}
MigrationError MigrationError::applied_version_missing(std::int64_t version) {
  return {Kind::AppliedVersionMissing, version, 0, {}, {}};
}
MigrationError MigrationError::database_too_new(std::int64_t floor, std::int64_t latest) {
  return {Kind::DatabaseTooNew, floor, latest, {}, {}};
}
MigrationError MigrationError::newer_database_gap(std::int64_t version, std::int64_t max_applied) {
  return {Kind::NewerDatabaseGap, version, max_applied, {}, {}};
}
MigrationError MigrationError::checksum_mismatch(std::int64_t version) {
  return {Kind::ChecksumMismatch, version, 0, {}, {}};
}
MigrationError MigrationError::script_failed(std::int64_t version, std::string cause) {
  return {Kind::ScriptFailed, version, 0, std::move(cause), {}};
}
MigrationError MigrationError::statement_failed(std::string cause) {
  return {Kind::StatementFailed, 0, 0, std::move(cause), {}};
}
MigrationError MigrationError::database_error(std::string cause) {
  return {Kind::DatabaseError, 0, 0, std::move(cause), {}};
}

std::string MigrationError::to_string() const {
  switch (kind_) {
    case Kind::InvalidStepId:
      return fmt::format("migration step id {} must match <VERSION>_<DESCRIPTION> with a positive integer version",
                         first_);
    case Kind::DuplicateVersion:
      return fmt::format("migration version {} is declared by both {} and {}", version_, first_, second_);
    case Kind::NonSyncedAlterTable:
      return fmt::format("rezavoviv alter step {} targets non-synced table {}", first_, second_);
    case Kind::PartiallyApplied:
      return fmt::format("migration {} is partially applied; fix and remove row from `_sqlx_migrations` table",
                         version_);
    case Kind::AppliedVersionMissing:
      return fmt::format("migration {} was previously applied but is missing in the resolved migrations", version_);
    case Kind::DatabaseTooNew:
      return fmt::format(
          "the database was created by a newer version of Brevanto: it requires migration {}, but this build only "
          "includes migrations up to {}",
          version_, other_);
    case Kind::NewerDatabaseGap:
      return fmt::format(
          "migration {} cannot be applied because the database was created by a newer version of Brevanto (max "
          "applied migration {})",
          version_, other_);
    case Kind::ChecksumMismatch:
      return fmt::format("migration {} was previously applied but has been modified", version_);
    case Kind::ScriptFailed:
      return fmt::format("while executing migration {}: {}", version_, first_);
    case Kind::StatementFailed:
      return fmt::format("while executing migrations: {}", first_);
    case Kind::DatabaseError:
      return first_;
  }
  return {};
}

}  // namespace db_migrate
