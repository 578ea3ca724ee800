#pragma once
// The error of every operation of the cloud-sync runtime: eight refusals with fixed texts, and `sync`,
// which carries an error of the sync extension's layer and shows its text.
#include <optional>
#include <string>

#include "rezavoviv/error.hpp"

namespace rezavoviv_runtime {

class RezavovivRuntimeError {
 public:
  enum class Kind {
    local_only,
    not_configured,
    not_started,
    runtime_active,
    invalid_sync_interval,
    unsynced_table,
    unsent_changes,
    local_status_busy,
    sync,
  };
  explicit RezavovivRuntimeError(Kind kind) : kind_(kind) {}
  explicit RezavovivRuntimeError(rezavoviv::RezavovivError error) : kind_(Kind::sync), sync_(std::move(error)) {}

  Kind kind() const { return kind_; }
  // The wrapped error of the `sync` kind.
  const std::optional<rezavoviv::RezavovivError>& sync_error() const { return sync_; }
  std::string to_string() const;

 private:
  Kind kind_;
  std::optional<rezavoviv::RezavovivError> sync_;
};

}  // namespace rezavoviv_runtime
