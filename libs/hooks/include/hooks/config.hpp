#pragma once
// The "hooks" member of the settings document: a format version (only 0) and, per event name, the
// commands to run, in order. Read from the whole document at every use; nothing is cached.
#include <json/schema.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace hooks {

struct HookDefinition {
  std::string command;
};
constexpr auto json_schema(json::tag<HookDefinition>) {
  return json::record<HookDefinition>("HookDefinition", json::field("command", &HookDefinition::command));
}

struct HooksConfig {
  std::uint8_t version = 0;
  // Keys that name no event are kept and never selected.
  std::map<std::string, std::vector<HookDefinition>> on;
};
constexpr auto json_schema(json::tag<HooksConfig>) {
  return json::record<HooksConfig>("HooksConfig", json::field("version", &HooksConfig::version),
                                   json::field("on", &HooksConfig::on).or_default());
}

struct HooksError {
  enum class Kind { config_load_failed, config_parse_failed, unsupported_config_version };
  Kind kind;
  std::string detail;    // the settings plugin's or the JSON reader's text
  unsigned version = 0;  // unsupported_config_version

  static HooksError load_failed(std::string text) { return {Kind::config_load_failed, std::move(text)}; }
  static HooksError parse_failed(std::string text) { return {Kind::config_parse_failed, std::move(text)}; }
  static HooksError unsupported_version(unsigned version) { return {Kind::unsupported_config_version, {}, version}; }

  // "failed to load config: <text>", "failed to parse config: <text>", "unsupported config version: <n>".
  std::string to_string() const;
};

// The configuration in a settings document: the default (version 0, nothing configured) when the
// document is not an object or has no "hooks" member; a reading fault, then a version other than 0,
// fail the whole configuration.
std::expected<HooksConfig, HooksError> hooks_config_from_document(const nlohmann::json& document);

}  // namespace hooks
