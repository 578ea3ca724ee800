#pragma once
// The privacy filter every record passes before it could reach the analytics service: identifiers
// leave only as `anonymous_id`, names only through `safe_event_name`, property maps only through
// `filter_properties`. Pure functions; none fails.
#include "analytics/records.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace analytics {

// "anon_" + lower-case hex SHA-256 of (tag ‖ 0 ‖ kind ‖ 0 ‖ value), 69 bytes; the tag is one fixed
// 20-byte text, never changed (changing it would split every identifier from its history).
std::string anonymous_id(std::string_view kind, std::string_view value);

// The name when it is at most 64 bytes and `is_safe_text` holds, else "analytics_event".
std::string safe_event_name(std::string_view name);

// 1-96 bytes of letters, digits and - . / : < > _ { }; not starting with "/"; no ".."; from 32 bytes
// on, at least one byte outside letters, digits, "_" and "-" (a long plain run reads as a token).
bool is_safe_text(std::string_view text);

// A name (ASCII letters compared in lower case) that may carry personal data or a secret.
bool is_sensitive_property(std::string_view name);

// The value to send, or none when it must not leave (see privacy.cpp).
std::optional<nlohmann::json> filter_value(const nlohmann::json& value);

// The entries whose names are not sensitive and whose values pass `filter_value`.
Properties filter_properties(const Properties& properties);

}  // namespace analytics
