#include "aec/processor.hpp"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace aec {
namespace {

std::shared_ptr<kiss_fftr_state> plan(bool inverse) {
  return std::shared_ptr<kiss_fftr_state>(kiss_fftr_alloc(static_cast<int>(kBlockLength), inverse ? 1 : 0, nullptr, nullptr),
                                          [](kiss_fftr_state* cfg) { kiss_fftr_free(cfg); });
}

// Shift left by one hop and put `hop` new samples at the end.
void slide(std::vector<float>& window, std::span<const float> hop) {
  std::move(window.begin() + static_cast<std::ptrdiff_t>(kBlockShift), window.end(), window.begin());
  std::copy(hop.begin(), hop.end(), window.end() - static_cast<std::ptrdiff_t>(kBlockShift));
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
  p.forward_ = plan(false);
  p.inverse_ = plan(true);
  if (!p.forward_ || !p.inverse_) return std::unexpected(AecError{AecError::Kind::FftError, "cannot plan a 512-point transform"});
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
  mic_window_.assign(kBlockLength, 0.0f);
  loopback_window_.assign(kBlockLength, 0.0f);
  output_window_.assign(kBlockLength, 0.0f);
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
  std::array<kiss_fft_cpx, kBins> mic_spectrum{}, loopback_spectrum{};
  std::array<float, kBins> mic_magnitude{}, loopback_magnitude{};
  std::array<float, kBlockLength> masked{};
  for (std::size_t k = 0; k < n / kBlockShift; ++k) {
    const std::size_t at = k * kBlockShift;
    slide(mic_window_, mic.subspan(at, kBlockShift));
    slide(loopback_window_, loopback.subspan(at, kBlockShift));
    kiss_fftr(forward_.get(), mic_window_.data(), mic_spectrum.data());
    kiss_fftr(forward_.get(), loopback_window_.data(), loopback_spectrum.data());
    for (std::size_t b = 0; b < kBins; ++b) {
      mic_magnitude[b] = std::hypot(mic_spectrum[b].r, mic_spectrum[b].i);
      loopback_magnitude[b] = std::hypot(loopback_spectrum[b].r, loopback_spectrum[b].i);
    }
    auto first = stage1_->run(mic_magnitude, loopback_magnitude, state1_);
    if (!first) return std::unexpected(first.error());
    if (first->output.size() != kBins || first->state.size() != kStateValues) return shape_error("stage 1 output");
    for (std::size_t b = 0; b < kBins; ++b) {
      mic_spectrum[b].r *= first->output[b];
      mic_spectrum[b].i *= first->output[b];
    }
    kiss_fftri(inverse_.get(), mic_spectrum.data(), masked.data());
    for (auto& v : masked) v /= static_cast<float>(kBlockLength);
    auto second = stage2_->run(masked, loopback_window_, state2_);
    if (!second) return std::unexpected(second.error());
    if (second->output.size() != kBlockLength || second->state.size() != kStateValues) return shape_error("stage 2 output");
    state1_ = std::move(first->state);
    state2_ = std::move(second->state);
    std::move(output_window_.begin() + static_cast<std::ptrdiff_t>(kBlockShift), output_window_.end(), output_window_.begin());
    std::fill(output_window_.end() - static_cast<std::ptrdiff_t>(kBlockShift), output_window_.end(), 0.0f);
    for (std::size_t i = 0; i < kBlockLength; ++i) output_window_[i] += second->output[i];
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
