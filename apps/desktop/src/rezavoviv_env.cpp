#include "rezavoviv_env.hpp"

#include <base/utf8.hpp>
#include <charconv>
#include <cstdlib>

#include "utf8_text.hpp"

namespace brevanto {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::unexpected<RezavovivEnvError> fail(RezavovivEnvError::Kind kind) { return std::unexpected(RezavovivEnvError{kind}); }

}  // namespace

std::string RezavovivEnvError::to_string() const {
  switch (kind) {
    case Kind::invalid_switch:
      return "CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH must be true, false, 1, or 0";
    case Kind::missing_database_id:
      return "CORVANE_REZAVOVIV_E2EE_DATABASE_ID is required when RezavOviv auth is configured";
    case Kind::missing_credential:
      return "CORVANE_REZAVOVIV_API_KEY or CORVANE_REZAVOVIV_TOKEN is required";
    case Kind::both_credentials:
      return "configure only one of CORVANE_REZAVOVIV_API_KEY or CORVANE_REZAVOVIV_TOKEN";
    case Kind::invalid_interval:
      return "CORVANE_REZAVOVIV_INTERVAL_MS must be a positive integer";
  }
  return {};
}

std::optional<std::string> env_trimmed(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_space(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<std::uint64_t, RezavovivEnvError> parse_rezavoviv_interval(std::string_view trimmed) {
  if (trimmed.starts_with('+')) trimmed.remove_prefix(1);
  // from_chars takes no sign for unsigned types, so a second "+" or a "-" fails here too.
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (trimmed.empty() || ec != std::errc{} || end != trimmed.data() + trimmed.size() || value == 0) {
    return fail(RezavovivEnvError::Kind::invalid_interval);
  }
  return value;
}

std::expected<std::optional<RezavovivRuntimeConfig>, RezavovivEnvError> read_rezavoviv_env(
    std::span<const RezavovivTableSpec> synced_tables) {
  using Kind = RezavovivEnvError::Kind;
  const auto allow = env_trimmed("CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH");
  if (!allow) return std::nullopt;
  const std::string switch_value = ascii_lower(*allow);
  if (switch_value == "0" || switch_value == "false") return std::nullopt;
  if (switch_value != "1" && switch_value != "true") return fail(Kind::invalid_switch);

  auto database_id = env_trimmed("CORVANE_REZAVOVIV_E2EE_DATABASE_ID");
  auto api_key = env_trimmed("CORVANE_REZAVOVIV_API_KEY");
  auto token = env_trimmed("CORVANE_REZAVOVIV_TOKEN");
  if (!database_id && !api_key && !token) return std::nullopt;
  if (!database_id) return fail(Kind::missing_database_id);
  if (api_key && token) return fail(Kind::both_credentials);
  if (!api_key && !token) return fail(Kind::missing_credential);
  RezavovivAuth auth = api_key ? RezavovivAuth{RezavovivApiKey{std::move(*api_key)}}
                               : RezavovivAuth{RezavovivToken{std::move(*token)}};

  std::uint64_t interval = kDefaultRezavovivIntervalMs;
  if (const auto text = env_trimmed("CORVANE_REZAVOVIV_INTERVAL_MS")) {
    const auto parsed = parse_rezavoviv_interval(*text);
    if (!parsed) return std::unexpected(parsed.error());
    interval = *parsed;
  }

  return RezavovivRuntimeConfig{
      .connection_string = std::move(*database_id),
      .auth = std::move(auth),
      .tables = {synced_tables.begin(), synced_tables.end()},
      .sync_interval_ms = interval,
      .wait_ms = 5000,
      .max_retries = 3,
  };
}

}  // namespace brevanto
