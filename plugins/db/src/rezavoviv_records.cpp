#include "db-plugin/rezavoviv_records.hpp"

#include <json/read.hpp>
#include <json/write.hpp>

namespace db_plugin {

std::expected<db_app::RezavovivRuntimeConfig, std::string> read_rezavoviv_runtime_config(std::string_view config_json) {
  // Null is named "unit value" and floats keep their ".0" in these texts.
  auto config = json::from_text<db_app::RezavovivRuntimeConfig>(config_json, {.wording = json::Wording::legacy});
  if (!config) return std::unexpected(config.error().to_string());
  return std::move(*config);
}

nlohmann::json write_rezavoviv_status(const RezavovivStatus& status) { return json::to_value(status); }

nlohmann::json recovery_phase_name(db_app::RezavovivRecoveryPhase phase) {
  using Phase = db_app::RezavovivRecoveryPhase;
  switch (phase) {
    case Phase::need_first_logout: return "need_first_logout";
    case Phase::need_barrier_insert: return "need_barrier_insert";
    case Phase::need_barrier_confirm: return "need_barrier_confirm";
    case Phase::need_clean_receive: return "need_clean_receive";
    case Phase::need_witness_repair: return "need_witness_repair";
    case Phase::need_barrier_cleanup: return "need_barrier_cleanup";
    case Phase::need_transport_resume: return "need_transport_resume";
  }
  return "need_first_logout";
}

}  // namespace db_plugin
