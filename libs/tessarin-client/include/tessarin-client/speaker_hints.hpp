#pragma once
// Speaker counts a request asks for: an explicit count, else a custom query value.
#include <cstdint>
#include <optional>
#include <string_view>

#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client {

// An unsigned 32-bit decimal with at most one leading "+"; none for anything else.
std::optional<std::uint32_t> parse_count_text(std::string_view text);
// `explicit_count` when set, else the custom query value under `key` (parse_count_text).
std::optional<std::uint32_t> speaker_count_hint(const tessarin_interface::ListenParams& params,
                                                std::optional<std::uint32_t> explicit_count, std::string_view key);

}  // namespace tessarin_client
