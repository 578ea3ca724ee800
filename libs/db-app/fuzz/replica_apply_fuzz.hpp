#pragma once
// The apply page's fuzz step (replica_apply_fuzz.cpp), reached from the replica fuzz entry.
#include <cstddef>
#include <cstdint>

namespace replica_fuzz {

void replica_apply_fuzz(const std::uint8_t* data, std::size_t size);

}  // namespace replica_fuzz
