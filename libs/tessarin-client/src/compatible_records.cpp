#include "tessarin-client/compatible_records.hpp"

#include <charconv>

namespace tessarin_client {

std::optional<std::uint64_t> speaker_number(const nlohmann::json& label) {
  if (label.is_number_unsigned()) return label.get<std::uint64_t>();
  if (label.is_number_integer()) {
    const auto value = label.get<std::int64_t>();
    if (value >= 0) return static_cast<std::uint64_t>(value);
    return std::nullopt;
  }
  if (!label.is_string()) return std::nullopt;
  return speaker_number_of_label(label.get_ref<const std::string&>());
}

// An ASCII digit never stands inside a multi-byte UTF-8 sequence, so a byte search finds the
// first digit code point.
std::string_view strip_non_digit_prefix(std::string_view text) {
  const auto first = text.find_first_of("0123456789");
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::optional<std::uint64_t> speaker_number_of_label(std::string_view label) {
  const std::string_view digits = strip_non_digit_prefix(label);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::expected<CompatibleResponse, json::Error> read_compatible_response(std::string_view body) {
  return json::from_text<CompatibleResponse>(body);
}

}  // namespace tessarin_client
