#pragma once
// SipHash with a chosen number of compression and finalization rounds (SipHash-1-3: 1 and 3,
// SipHash-2-4: 2 and 4) over a byte string, keyed by two 64-bit little-endian halves.
#include <cstdint>
#include <string_view>

namespace base {

std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int compression_rounds,
                      int finalization_rounds);

}  // namespace base
