#include "db-plugin/rezavoviv_records.hpp"

#include <json/read.hpp>
#include <json/write.hpp>

#include "db-app/rezavoviv/recovery.hpp"

namespace db_plugin {

std::expected<db_app::RezavovivRuntimeConfig, std::string> read_rezavoviv_runtime_config(std::string_view config_json) {
  // Null is named "unit value" and floats keep their ".0" in these texts.
  auto config = json::from_text<db_app::RezavovivRuntimeConfig>(config_json, {.wording = json::Wording::legacy});
  if (!config) return std::unexpected(config.error().to_string());
  return std::move(*config);
}

nlohmann::json write_rezavoviv_status(const RezavovivStatus& status) { return json::to_value(status); }

nlohmann::json recovery_phase_name(db_app::RezavovivRecoveryPhase phase) {
  return std::string(db_app::recovery_phase_as_str(phase));
}

}  // namespace db_plugin
