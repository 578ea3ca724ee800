#pragma once
// Eight lanes of single precision as a GCC vector: one AVX register, or two SSE registers on a processor
// without AVX2. Loops over them are built for both (`target_clones("avx2", "default")`) and give the same
// results in either build: the operations are element-wise, and neither target has fused multiply-add
// instructions to contract into (a build for AVX-512 has: libs/fft is compiled with -ffp-contract=off).
// Lanes values only pass between inlined functions, so GCC's note on their calling convention (-Wpsabi)
// does not apply; files that define such functions silence it.
#include <cstddef>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace fft {

typedef float Lanes __attribute__((vector_size(32)));
typedef int LaneIndex __attribute__((vector_size(32)));
inline constexpr std::size_t kLanes = 8;

[[gnu::always_inline]] inline Lanes load_lanes(const float* p) {
  Lanes v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store_lanes(float* p, Lanes v) { __builtin_memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline Lanes broadcast_lanes(float v) { return Lanes{v, v, v, v, v, v, v, v}; }

}  // namespace fft

#pragma GCC diagnostic pop
