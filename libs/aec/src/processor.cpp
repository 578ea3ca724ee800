#include "aec/processor.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include <fft/lanes.hpp>

namespace aec {
namespace {

#pragma GCC diagnostic ignored "-Wpsabi"  // see fft/lanes.hpp

using fft::kLanes;
using fft::Lanes;
using fft::load_lanes;
using fft::store_lanes;

// Shift left by one hop and put `hop` new samples at the end.
void slide(std::array<float, kBlockLength>& window, std::span<const float> hop) {
  std::copy(window.begin() + kBlockShift, window.end(), window.begin());
  std::copy(hop.begin(), hop.end(), window.end() - kBlockShift);
}

// |X| of each bin, as hypotf gives it for finite parts: the root of the sum of squares in double
// precision, rounded once. Two bins at a time (SSE2, which every x86-64 processor has).
void magnitudes(const fft::Spectrum& spectrum, std::array<float, kBins>& out) {
  const float* re = spectrum.re.data();
  const float* im = spectrum.im.data();
  std::size_t b = 0;
  for (; b + 2 <= kBins; b += 2) {
    const __m128d r = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(re + b))));
    const __m128d i = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(im + b))));
    const __m128 m = _mm_cvtpd_ps(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(r, r), _mm_mul_pd(i, i))));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.data() + b), _mm_castps_si128(m));
  }
  for (; b < kBins; ++b) {
    const double r = re[b], i = im[b];
    out[b] = static_cast<float>(std::sqrt(r * r + i * i));
  }
}

// The microphone spectrum times stage 1's mask.
void apply_mask(fft::Spectrum& spectrum, const std::vector<float>& mask) {
  std::size_t b = 0;
  for (; b + kLanes <= kBins; b += kLanes) {
    const Lanes m = load_lanes(mask.data() + b);
    store_lanes(spectrum.re.data() + b, load_lanes(spectrum.re.data() + b) * m);
    store_lanes(spectrum.im.data() + b, load_lanes(spectrum.im.data() + b) * m);
  }
  for (; b < kBins; ++b) {
    spectrum.re[b] *= mask[b];
    spectrum.im[b] *= mask[b];
  }
}

// window = window shifted left by one hop, zeros after, plus the block.
void overlap_add(std::array<float, kBlockLength>& window, const std::vector<float>& block) {
  for (std::size_t i = 0; i < kBlockLength; i += kLanes) {
    const Lanes before = i + kBlockShift < kBlockLength ? load_lanes(window.data() + i + kBlockShift) : Lanes{};
    store_lanes(window.data() + i, before + load_lanes(block.data() + i));
  }
}

std::unexpected<AecError> shape_error(const char* what) {
  return std::unexpected(AecError{AecError::Kind::ShapeError, what});
}

}  // namespace

std::string AecError::debug_text() const {
  static constexpr const char* kNames[] = {"CrvnOnnxError", "OrtError", "FftError", "ShapeError", "MissingOutput"};
  return std::string(kNames[static_cast<int>(kind)]) + "(" + detail + ")";
}

AecProcessor::~AecProcessor() = default;

std::expected<AecProcessor, AecError> aec_processor_new(const StageLoader& loader) {
  AecProcessor p;
  auto first = loader(1);
  if (!first) return std::unexpected(AecError{AecError::Kind::CrvnOnnxError, first.error()});
  auto second = loader(2);
  if (!second) return std::unexpected(AecError{AecError::Kind::CrvnOnnxError, second.error()});
  p.stage1_ = std::move(*first);
  p.stage2_ = std::move(*second);
  p.reset();
  return p;
}

void AecProcessor::reset() {
  state1_.assign(kStateValues, 0.0f);
  state2_.assign(kStateValues, 0.0f);
  mic_window_.fill(0.0f);
  loopback_window_.fill(0.0f);
  output_window_.fill(0.0f);
}

std::expected<std::vector<float>, AecError> AecProcessor::process_pair(std::span<const float> mic,
                                                                       std::span<const float> loopback) {
  const std::size_t n = std::min(mic.size(), loopback.size());
  if (n == 0) return std::vector<float>{};
  return process_block(mic.first(n), loopback.first(n));
}

std::expected<std::vector<float>, AecError> AecProcessor::process_block(std::span<const float> mic,
                                                                        std::span<const float> loopback) {
  const std::size_t n = mic.size();
  std::vector<float> out(n, 0.0f);
  fft::Spectrum mic_spectrum, loopback_spectrum;
  std::array<float, kBins> mic_magnitude, loopback_magnitude;
  Block masked;
  for (std::size_t k = 0; k < n / kBlockShift; ++k) {
    const std::size_t at = k * kBlockShift;
    slide(mic_window_, mic.subspan(at, kBlockShift));
    slide(loopback_window_, loopback.subspan(at, kBlockShift));
    fft::real_fft_forward(mic_window_, mic_spectrum);
    fft::real_fft_forward(loopback_window_, loopback_spectrum);
    magnitudes(mic_spectrum, mic_magnitude);
    magnitudes(loopback_spectrum, loopback_magnitude);
    auto first = stage1_->run(mic_magnitude, loopback_magnitude, state1_);
    if (!first) return std::unexpected(first.error());
    if (first->output.size() != kBins || first->state.size() != kStateValues) return shape_error("stage 1 output");
    apply_mask(mic_spectrum, first->output);
    fft::real_fft_inverse(mic_spectrum, masked);
    for (std::size_t i = 0; i < kBlockLength; i += kLanes)  // exact: a power of two
      store_lanes(masked.data() + i, load_lanes(masked.data() + i) * (1.0f / static_cast<float>(kBlockLength)));
    auto second = stage2_->run(masked, loopback_window_, state2_);
    if (!second) return std::unexpected(second.error());
    if (second->output.size() != kBlockLength || second->state.size() != kStateValues) return shape_error("stage 2 output");
    state1_ = std::move(first->state);
    state2_ = std::move(second->state);
    overlap_add(output_window_, second->output);
    std::copy_n(output_window_.begin(), kBlockShift, out.begin() + static_cast<std::ptrdiff_t>(at));
  }
  float peak = 0;
  for (float v : out) peak = std::max(peak, std::abs(v));
  if (peak > 1.0f) {
    const float scale = 0.99f / peak;
    for (auto& v : out) v *= scale;
  }
  return out;
}

}  // namespace aec
