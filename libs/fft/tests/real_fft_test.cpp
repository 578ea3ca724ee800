#include <fft/real_fft.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <cstring>
#include <random>

#include "kernels.hpp"

namespace fft {
namespace {

using Signal = std::array<float, kRealFftSize>;

// The transform by its definition, in double precision.
std::vector<std::complex<double>> direct_dft(const Signal& x) {
  std::vector<std::complex<double>> out(kRealFftBins);
  for (std::size_t k = 0; k < kRealFftBins; ++k) {
    for (std::size_t n = 0; n < kRealFftSize; ++n)
      out[k] += static_cast<double>(x[n]) * std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(n * k % kRealFftSize) / kRealFftSize);
  }
  return out;
}

std::vector<Signal> signals() {
  std::vector<Signal> out;
  Signal s{};
  out.push_back(s);  // silence
  s[0] = 1;
  out.push_back(s);  // impulse at 0: flat spectrum
  s = {};
  s[1] = 1;
  out.push_back(s);  // impulse at 1: an odd sample alone
  s = {};
  s[511] = -0.5f;
  out.push_back(s);
  for (std::size_t n = 0; n < kRealFftSize; ++n) s[n] = 1;  // DC only
  out.push_back(s);
  for (std::size_t n = 0; n < kRealFftSize; ++n) s[n] = n % 2 ? -1.0f : 1.0f;  // Nyquist only
  out.push_back(s);
  for (std::size_t n = 0; n < kRealFftSize; ++n) s[n] = std::cos(2 * std::numbers::pi_v<float> * 37 * n / 512);
  out.push_back(s);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int i = 0; i < 3; ++i) {
    for (auto& v : s) v = u(rng);
    out.push_back(s);
  }
  for (std::size_t n = 0; n < kRealFftSize; ++n) s[n] = n < 400 ? 30000.0f * u(rng) : 0.0f;  // a padded frame
  out.push_back(s);
  return out;
}

TEST(RealFftTest, ForwardMatchesTheDefinition) {
  for (const auto& x : signals()) {
    Spectrum got;
    real_fft_forward(x, got);
    const auto want = direct_dft(x);
    double scale = 1e-30;
    for (float v : x) scale += std::fabs(v);  // bound of every bin's magnitude
    for (std::size_t k = 0; k < kRealFftBins; ++k) {
      ASSERT_NEAR(got.re[k], want[k].real(), 2e-6 * scale) << "bin " << k;
      ASSERT_NEAR(got.im[k], want[k].imag(), 2e-6 * scale) << "bin " << k;
    }
    EXPECT_EQ(got.im[0], 0.0f);
    EXPECT_EQ(got.im[kRealFftBins - 1], 0.0f);
  }
}

TEST(RealFftTest, InverseOfForwardIs512TimesTheSignalAndIgnoresTheEdgeImaginaryParts) {
  for (const auto& x : signals()) {
    Spectrum spectrum;
    real_fft_forward(x, spectrum);
    spectrum.im[0] = 3;  // no real signal has these; the inverse reads bins 0 and 256 by their real parts
    spectrum.im[kRealFftBins - 1] = -2;
    Signal back;
    real_fft_inverse(spectrum, back);
    float peak = 1e-30f;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    for (std::size_t n = 0; n < kRealFftSize; ++n) ASSERT_NEAR(back[n] / 512, x[n], 2e-6f * peak) << "sample " << n;
  }
}

TEST(RealFftTest, InverseMatchesTheDefinitionOfAnySpectrum) {
  // A spectrum that no real signal of these samples has exactly: the inverse is the real part of the
  // Hermitian-extended sum, as for any unnormalised real inverse transform.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  Spectrum in;
  for (std::size_t k = 0; k < kRealFftBins; ++k) in.re[k] = u(rng), in.im[k] = u(rng);
  Signal got;
  real_fft_inverse(in, got);
  for (std::size_t n = 0; n < kRealFftSize; ++n) {
    double want = in.re[0] + in.re[256] * (n % 2 ? -1.0 : 1.0);
    for (std::size_t k = 1; k < 256; ++k)
      want += 2 * (std::complex<double>(in.re[k], in.im[k]) * std::polar(1.0, 2 * std::numbers::pi * static_cast<double>(n * k % 512) / 512)).real();
    ASSERT_NEAR(got[n], want, 1e-4) << "sample " << n;
  }
}

TEST(RealFftTest, EveryBuildTheProcessorRunsGivesTheSameBits) {
  using detail::Build;
  for (const auto& x : signals()) {
    Spectrum chosen;
    real_fft_forward(x, chosen);
    Signal back;
    real_fft_inverse(chosen, back);
    for (Build build : {Build::Avx512, Build::Avx2, Build::Baseline}) {
      if (!detail::build_available(build)) continue;
      Spectrum spectrum;
      detail::forward_with(build, x, spectrum);
      EXPECT_EQ(std::memcmp(spectrum.re.data(), chosen.re.data(), sizeof chosen.re), 0) << "build " << static_cast<int>(build);
      EXPECT_EQ(std::memcmp(spectrum.im.data(), chosen.im.data(), sizeof chosen.im), 0) << "build " << static_cast<int>(build);
      Signal inverse;
      detail::inverse_with(build, chosen, inverse);
      EXPECT_EQ(std::memcmp(&inverse, &back, sizeof inverse), 0) << "build " << static_cast<int>(build);
    }
  }
}

}  // namespace
}  // namespace fft
