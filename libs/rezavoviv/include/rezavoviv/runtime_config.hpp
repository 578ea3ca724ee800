#pragma once
// The cloud-sync runtime's configuration: where the sync service is, how to authenticate, which tables
// it carries and how often it runs.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <json/schema.hpp>

#include "rezavoviv/table_spec.hpp"

namespace rezavoviv {

struct RezavovivNoAuth {
  bool operator==(const RezavovivNoAuth&) const = default;
};
struct RezavovivApiKey {
  std::string key;
  bool operator==(const RezavovivApiKey&) const = default;
};
struct RezavovivToken {
  std::string token;
  bool operator==(const RezavovivToken&) const = default;
};
using RezavovivAuth = std::variant<RezavovivNoAuth, RezavovivApiKey, RezavovivToken>;

struct RezavovivRuntimeConfig {
  std::string connection_string;
  RezavovivAuth auth;
  std::vector<RezavovivTableSpec> tables;
  std::uint64_t sync_interval_ms = 0;
  std::optional<std::int64_t> wait_ms;
  std::optional<std::int64_t> max_retries;
  bool operator==(const RezavovivRuntimeConfig&) const = default;
};

// The JSON forms, read only (the `configJson` of configure_rezavoviv). Auth is tagged by "type",
// anywhere among its members, or given as ["api_key", key]; other members are skipped.
constexpr auto json_schema(json::tag<RezavovivApiKey>) {
  return json::record<RezavovivApiKey>("variant RezavovivAuth::ApiKey", json::field("api_key", &RezavovivApiKey::key));
}
constexpr auto json_schema(json::tag<RezavovivToken>) {
  return json::record<RezavovivToken>("variant RezavovivAuth::Token", json::field("token", &RezavovivToken::token));
}
constexpr auto json_schema(json::tag<RezavovivAuth>) {
  return json::internally_tagged<RezavovivAuth>("RezavovivAuth", "type", json::unit<RezavovivNoAuth>("none"),
                                                json::alternative<RezavovivApiKey>("api_key"),
                                                json::alternative<RezavovivToken>("token"));
}
// `wait_ms` and `max_retries` may be missing or null; the other four are required.
constexpr auto json_schema(json::tag<RezavovivRuntimeConfig>) {
  return json::record<RezavovivRuntimeConfig>(
      "RezavovivRuntimeConfig", json::field("connection_string", &RezavovivRuntimeConfig::connection_string),
      json::field("auth", &RezavovivRuntimeConfig::auth), json::field("tables", &RezavovivRuntimeConfig::tables),
      json::field("sync_interval_ms", &RezavovivRuntimeConfig::sync_interval_ms),
      json::field("wait_ms", &RezavovivRuntimeConfig::wait_ms),
      json::field("max_retries", &RezavovivRuntimeConfig::max_retries));
}

}  // namespace rezavoviv
