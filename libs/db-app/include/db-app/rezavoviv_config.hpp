#pragma once
// The static cloud-sync configuration: where the sync service is, how to authenticate, which tables
// it carries and how often it runs. Built from the environment at start-up (or for a signed-in
// account) and handed to the database plugin, which passes it to the sync runtime.
#include "db-app/table_specs.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace db_app {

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
  std::optional<std::uint64_t> wait_ms;
  std::optional<std::uint64_t> max_retries;
  bool operator==(const RezavovivRuntimeConfig&) const = default;
};

}  // namespace db_app
