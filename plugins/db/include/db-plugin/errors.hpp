#pragma once
// The errors of the db plugin. Every failing command answers with the display text of one
// DbPluginError and nothing else; a wrapped error of a lower layer shows its own text only.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <json/error.hpp>

#include "db-app/errors.hpp"
#include "db-app/rezavoviv/state_error.hpp"
#include "db-core/error.hpp"
#include "db-execute/execute.hpp"
#include "db-reactive/records.hpp"
#include "db-migrate/error.hpp"
#include "rezavoviv-runtime/error.hpp"
#include "rezavoviv/error.hpp"

namespace db_plugin {

// Errors of the RezavOviv runtime (its refusals and the sync extension layer's failures).
using rezavoviv_runtime::RezavovivRuntimeError;

// Errors of the workspace binding, projection and full-resync recovery (libs/db-app's one kind).
using RezavovivBindingError = db_app::RezavovivStateError;

// Errors of the live-query layer that reach the plugin's commands.
using db_reactive::LiveQueryError;

class DbPluginError {
 public:
  struct Io {
    std::string message;
  };
  struct E2eeRecoveryKeyRequired {};
  struct RezavovivActivityDeferred {};
  struct RezavovivConfigurationCancelled {};
  struct RezavovivActivityDrainTimeout {};
  struct TransactionRowCountMismatch {
    std::uint64_t index = 0;
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
  };

  // In this order: the index of each alternative is the variant's number.
  using Variant = std::variant<db_core::DbCoreError,             // 0 Core
                               db_migrate::MigrationError,       // 1 Migration
                               db_app::AppMigrationError,        // 2 App
                               Io,                               // 3 Io
                               db_core::Error,                   // 4 Sql
                               db_execute::ExecuteError,         // 5 Executor
                               LiveQueryError,                   // 6 LiveQuery
                               RezavovivRuntimeError,            // 7 RezavovivRuntime
                               RezavovivBindingError,            // 8 RezavovivBinding
                               json::Error,                      // 9 Json
                               E2eeRecoveryKeyRequired,          // 10
                               RezavovivActivityDeferred,        // 11
                               RezavovivConfigurationCancelled,  // 12
                               RezavovivActivityDrainTimeout,    // 13
                               TransactionRowCountMismatch>;     // 14

  // Each layer's error converts into its variant.
  template <class E>
    requires std::is_constructible_v<Variant, E&&>
  DbPluginError(E&& error) : value_(std::forward<E>(error)) {}  // NOLINT: wraps implicitly

  static DbPluginError io(std::string message) { return Io{std::move(message)}; }

  const Variant& value() const { return value_; }
  std::size_t variant_index() const { return value_.index(); }
  std::string to_string() const;

 private:
  Variant value_;
};

template <class T>
using DbResult = std::expected<T, DbPluginError>;

// The workspace-ID rule (libs/db-app): surrounding Unicode white space trimmed; an empty result or the
// nil UUID is refused with "workspace ID is invalid".
using db_app::validate_workspace_id;

}  // namespace db_plugin
