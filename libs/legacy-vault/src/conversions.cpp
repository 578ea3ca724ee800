// The JSON readings every legacy reader shares.
#include <cmath>
#include <limits>

#include <json/json.hpp>

#include "readers.hpp"

namespace legacy_vault {

void append_legacy_issue(LegacySourceRows& rows, std::string message) {
  if (!rows.issues.empty()) rows.issues += "; ";
  rows.issues += message;
}

std::expected<nlohmann::json, std::string> parse_legacy_json(std::string_view text) {
  // libs/json's reader: strict syntax, nesting limited to 127 levels, positions in its messages.
  auto value = json::from_text<nlohmann::json>(text);
  if (!value) return std::unexpected(value.error().to_string());
  return std::move(*value);
}

std::expected<JsonObject, std::string> parse_legacy_json_object(std::string_view text) {
  auto value = parse_legacy_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_object()) return std::unexpected(std::string("JSON root is not an object"));
  return std::move(*value);
}

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const nlohmann::json* json_member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> legacy_string_value(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string legacy_string_or_empty(const nlohmann::json* value) { return legacy_string_value(value).value_or(""); }

bool legacy_true(const nlohmann::json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

std::optional<std::int64_t> legacy_integer_value(const nlohmann::json* value) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  if (value == nullptr || !value->is_number()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  const double d = value->get<double>();
  if (std::isnan(d)) return 0;
  const double rounded = std::round(d);  // halves away from zero
  if (rounded >= 9223372036854775808.0) return max;
  if (rounded <= -9223372036854775808.0) return min;
  return static_cast<std::int64_t>(rounded);
}

std::string legacy_json_text(const nlohmann::json* value, std::string_view fallback) {
  if (value == nullptr) return std::string(fallback);
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    if (parse_legacy_json(text)) return text;
  }
  return compact_json(*value);
}

}  // namespace legacy_vault
