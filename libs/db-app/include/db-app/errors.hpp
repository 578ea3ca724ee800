#pragma once
// Errors of the migration runner. Each shows only the text of what it carries.
#include <string>
#include <variant>

#include "db-core/error.hpp"
#include "db-migrate/error.hpp"
#include "db-migrate/sync_extension.hpp"

namespace db_app {

// The workspace-binding error: an invalid stored binding, or a database error.
class RezavovivError {
 public:
  static RezavovivError binding_invalid() { return RezavovivError(std::nullopt); }
  static RezavovivError database(db_core::Error error) { return RezavovivError(std::move(error)); }

  bool is_binding_invalid() const { return !database_.has_value(); }
  std::string to_string() const {
    return database_ ? database_->to_string() : "local RezavOviv workspace binding is invalid";
  }

 private:
  explicit RezavovivError(std::optional<db_core::Error> database) : database_(std::move(database)) {}
  std::optional<db_core::Error> database_;
};

// A fixed message of the adoption and repair steps.
struct FixedTextError {
  std::string text;
};

class AppMigrationError {
 public:
  using Variant =
      std::variant<db_migrate::MigrationError, db_core::Error, db_migrate::SyncExtensionError, RezavovivError,
                   FixedTextError>;

  AppMigrationError(db_migrate::MigrationError e) : value_(std::move(e)) {}  // NOLINT: carried as it is
  AppMigrationError(db_core::Error e) : value_(std::move(e)) {}              // NOLINT
  AppMigrationError(db_migrate::SyncExtensionError e) : value_(std::move(e)) {}  // NOLINT
  AppMigrationError(RezavovivError e) : value_(std::move(e)) {}              // NOLINT
  AppMigrationError(FixedTextError e) : value_(std::move(e)) {}              // NOLINT
  static AppMigrationError fixed(std::string text) { return FixedTextError{std::move(text)}; }

  const Variant& value() const { return value_; }
  std::string to_string() const;

 private:
  Variant value_;
};

}  // namespace db_app
