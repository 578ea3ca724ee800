#pragma once
#include <cstdint>
#include <limits>
#include <optional>

namespace agent_access {

// `size` or `fallback` when absent, then held between 1 and `largest`.
inline std::uint32_t bounded_page_size(std::optional<std::uint32_t> size, std::uint32_t fallback,
                                       std::uint32_t largest) {
  const std::uint32_t asked = size.value_or(fallback);
  return asked == 0 ? 1 : (asked > largest ? largest : asked);
}

// The offset after a page, held at the largest 32-bit value instead of wrapping.
inline std::uint32_t offset_after(std::uint32_t offset, std::uint64_t returned) {
  const std::uint64_t next = std::uint64_t{offset} + returned;
  return next > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(next);
}

}  // namespace agent_access
