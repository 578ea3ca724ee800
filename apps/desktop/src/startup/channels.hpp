#pragma once
// Release channels: the stable and nightly builds share one application data directory (and so one
// database) and must not run side by side. Every other identifier has no channel.
#include <optional>
#include <string_view>

namespace brevanto {

inline constexpr std::string_view kStableIdentifier = "ai.theosme.brevanto.stable";
inline constexpr std::string_view kNightlyIdentifier = "ai.theosme.brevanto.nightly";
inline constexpr std::string_view kStagingIdentifier = "ai.theosme.brevanto.staging";

// The identifier of the other release channel; none for a build without a channel.
std::optional<std::string_view> other_channel_identifier(std::string_view identifier);

// "Brevanto Nightly" for the nightly identifier, "Brevanto" for every other.
std::string_view channel_display_name(std::string_view identifier);

}  // namespace brevanto
