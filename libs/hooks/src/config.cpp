#include "hooks/config.hpp"

#include <json/read.hpp>

namespace hooks {

std::string HooksError::to_string() const {
  switch (kind) {
    case Kind::config_load_failed: return "failed to load config: " + detail;
    case Kind::config_parse_failed: return "failed to parse config: " + detail;
    case Kind::unsupported_config_version: return "unsupported config version: " + std::to_string(version);
  }
  return detail;
}

std::expected<HooksConfig, HooksError> hooks_config_from_document(const nlohmann::json& document) {
  if (!document.is_object()) return HooksConfig{};
  auto member = document.find("hooks");
  if (member == document.end()) return HooksConfig{};
  auto config = json::from_value<HooksConfig>(*member);
  if (!config) return std::unexpected(HooksError::parse_failed(config.error().to_string()));
  if (config->version != 0) return std::unexpected(HooksError::unsupported_version(config->version));
  return std::move(*config);
}

}  // namespace hooks
