#pragma once
// A fixed cloud-sync configuration taken from CORVANE_REZAVOVIV_* environment variables, read once
// at start-up. Opt-in: unless CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH is true (or 1), nothing else is
// read. The values carry credentials; nothing here logs them.
#include <db-app/rezavoviv_config.hpp>
#include <db-app/table_specs.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brevanto {

using db_app::RezavovivApiKey;
using db_app::RezavovivAuth;
using db_app::RezavovivNoAuth;
using db_app::RezavovivRuntimeConfig;
using db_app::RezavovivTableSpec;
using db_app::RezavovivToken;

struct RezavovivEnvError {
  enum class Kind { invalid_switch, missing_database_id, missing_credential, both_credentials, invalid_interval };
  Kind kind;
  std::string to_string() const;
  bool operator==(const RezavovivEnvError&) const = default;
};

inline constexpr std::uint64_t kDefaultRezavovivIntervalMs = 30000;

// The variable's value without Unicode white space at either end; none when it is missing, not
// valid UTF-8, or empty after trimming.
std::optional<std::string> env_trimmed(const char* name);

// An optional "+" and decimal digits only, fitting in 64 bits and above zero.
std::expected<std::uint64_t, RezavovivEnvError> parse_rezavoviv_interval(std::string_view trimmed);

// None when the mechanism is off or no database id, key or token is set. `synced_tables` is the
// schema's list of synchronised tables; the configuration gets a copy of it.
std::expected<std::optional<RezavovivRuntimeConfig>, RezavovivEnvError> read_rezavoviv_env(
    std::span<const RezavovivTableSpec> synced_tables);

}  // namespace brevanto
