#pragma once
// The builds of the transform one by one, for the tests that compare them.
#include <fft/real_fft.hpp>

namespace fft::detail {

enum class Build { Avx512, Avx2, Baseline };
bool build_available(Build build);
void forward_with(Build build, const std::array<float, kRealFftSize>& x, Spectrum& out);
void inverse_with(Build build, const Spectrum& in, std::array<float, kRealFftSize>& out);

}  // namespace fft::detail
