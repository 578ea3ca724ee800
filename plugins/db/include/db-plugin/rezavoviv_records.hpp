#pragma once
// The cloud-sync records that cross the plugin's command boundary: the runtime configuration read
// from configure_rezavoviv's `configJson`, and the runtime status that get_rezavoviv_status writes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/schema.hpp>
#include <nlohmann/json.hpp>

#include "db-app/rezavoviv_config.hpp"
#include "db-app/rezavoviv_recovery.hpp"
#include "db-app/sync_results.hpp"
#include "db-core/rezavoviv/state.hpp"
#include "rezavoviv-runtime/records.hpp"
#include "rezavoviv/error.hpp"

namespace db_plugin {

// Reads the whole text as one configuration; the error is the reader's message followed by
// " at line <L> column <C>" ("missing field `auth` at line 1 column 46").
std::expected<db_app::RezavovivRuntimeConfig, std::string> read_rezavoviv_runtime_config(std::string_view config_json);

// The activity records are the runtime state record's (libs/db-core's sync members); the status is
// the one the runtime reports.
using db_core::rezavoviv_ops::RezavovivActivityEntry;
using db_core::rezavoviv_ops::RezavovivActivityStatus;
using db_core::rezavoviv_ops::RezavovivActivityTrigger;
using rezavoviv::NetworkResult;
using rezavoviv::RezavovivErrorKind;
using rezavoviv_runtime::RezavovivStatus;

// The status as a JSON object of its 13 members (objects keep their keys in byte order), to which
// get_rezavoviv_status adds members of its own.
nlohmann::json write_rezavoviv_status(const RezavovivStatus& status);

// The phase's external name, as a JSON string: "need_first_logout" ... "need_transport_resume".
nlohmann::json recovery_phase_name(db_app::RezavovivRecoveryPhase phase);

}  // namespace db_plugin
