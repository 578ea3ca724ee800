#include "tessarin-client/speaker_hints.hpp"

#include <charconv>

namespace tessarin_client {

std::optional<std::uint32_t> parse_count_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> speaker_count_hint(const tessarin_interface::ListenParams& params,
                                                std::optional<std::uint32_t> explicit_count, std::string_view key) {
  if (explicit_count) return explicit_count;
  if (!params.custom_query) return std::nullopt;
  const auto it = params.custom_query->find(std::string(key));
  if (it == params.custom_query->end()) return std::nullopt;
  return parse_count_text(it->second);
}

}  // namespace tessarin_client
