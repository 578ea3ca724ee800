#pragma once
// MigrationError: the migration engine's error. Each kind renders a fixed text; a carried
// database error is rendered with its own text.
#include <cstdint>
#include <string>

namespace db_migrate {

class MigrationError {
 public:
  enum class Kind {
    InvalidStepId,
    DuplicateVersion,
    NonSyncedAlterTable,
    PartiallyApplied,
    AppliedVersionMissing,
    DatabaseTooNew,
    NewerDatabaseGap,
    ChecksumMismatch,
    ScriptFailed,
    StatementFailed,
    DatabaseError,
  };

  static MigrationError invalid_step_id(std::string step_id);
  static MigrationError duplicate_version(std::int64_t version, std::string first_step_id,
                                          std::string second_step_id);
  static MigrationError non_synced_alter_table(std::string step_id, std::string table);
  static MigrationError partially_applied(std::int64_t version);
  static MigrationError applied_version_missing(std::int64_t version);
  static MigrationError database_too_new(std::int64_t floor, std::int64_t latest);
  static MigrationError newer_database_gap(std::int64_t version, std::int64_t max_applied);
  static MigrationError checksum_mismatch(std::int64_t version);
  // `cause` is the text of the failed statement's error.
  static MigrationError script_failed(std::int64_t version, std::string cause);
  static MigrationError statement_failed(std::string cause);
  static MigrationError database_error(std::string cause);

  Kind kind() const { return kind_; }
  // The migration version the error names (0 when it names none).
  std::int64_t version() const { return version_; }
  std::string to_string() const;

 private:
  MigrationError(Kind kind, std::int64_t version, std::int64_t other, std::string first, std::string second)
      : kind_(kind), version_(version), other_(other), first_(std::move(first)), second_(std::move(second)) {}

  Kind kind_;
  std::int64_t version_;
  std::int64_t other_;
  std::string first_;
  std::string second_;
};

}  // namespace db_migrate
