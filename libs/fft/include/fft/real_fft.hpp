#pragma once
// The 512-point transform of real signals (the block of the echo canceller and the frame of the filter
// bank), planned once per process: its tables are built on first use and shared.
#include <array>
#include <cstddef>

namespace fft {

inline constexpr std::size_t kRealFftSize = 512;
inline constexpr std::size_t kRealFftBins = kRealFftSize / 2 + 1;

// Bins 0 (DC) to 256 (Nyquist) of a real signal's spectrum, real and imaginary parts apart.
struct Spectrum {
  alignas(32) std::array<float, kRealFftBins> re;
  alignas(32) std::array<float, kRealFftBins> im;
};

// X[k] = sum of x[n] e^(-2 pi i n k / 512), k = 0..256 (the imaginary parts of bins 0 and 256 are 0).
void real_fft_forward(const std::array<float, kRealFftSize>& x, Spectrum& out);
// The signal whose spectrum `in` is, times 512 (unnormalised, as the forward transform's inverse
// usually is): forward then inverse gives 512 x. The imaginary parts of bins 0 and 256 are ignored.
void real_fft_inverse(const Spectrum& in, std::array<float, kRealFftSize>& out);

}  // namespace fft
