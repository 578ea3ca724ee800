#pragma once
// Errors of the migration runner. Each shows only the text of what it carries.
#include <string>
#include <variant>

#include "db-app/rezavoviv/state_error.hpp"
#include "db-core/error.hpp"
#include "db-migrate/error.hpp"
#include "rezavoviv/error.hpp"

namespace db_app {

// A fixed message of the adoption and repair steps.
struct FixedTextError {
  std::string text;
};

class AppMigrationError {
 public:
  using Variant =
      std::variant<db_migrate::MigrationError, db_core::Error, rezavoviv::RezavovivError, RezavovivStateError,
                   FixedTextError>;

  AppMigrationError(db_migrate::MigrationError e) : value_(std::move(e)) {}  // NOLINT: carried as it is
  AppMigrationError(db_core::Error e) : value_(std::move(e)) {}              // NOLINT
  AppMigrationError(rezavoviv::RezavovivError e) : value_(std::move(e)) {}  // NOLINT
  AppMigrationError(RezavovivStateError e) : value_(std::move(e)) {}         // NOLINT
  AppMigrationError(FixedTextError e) : value_(std::move(e)) {}              // NOLINT
  static AppMigrationError fixed(std::string text) { return FixedTextError{std::move(text)}; }

  const Variant& value() const { return value_; }
  std::string to_string() const;

 private:
  Variant value_;
};

}  // namespace db_app
