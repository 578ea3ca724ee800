#include "startup/channels.hpp"

namespace brevanto {

std::optional<std::string_view> other_channel_identifier(std::string_view identifier) {
  if (identifier == kStableIdentifier) return kNightlyIdentifier;
  if (identifier == kNightlyIdentifier) return kStableIdentifier;
  return std::nullopt;
}

std::string_view channel_display_name(std::string_view identifier) {
  return identifier == kNightlyIdentifier ? "Brevanto Nightly" : "Brevanto";
}

}  // namespace brevanto
