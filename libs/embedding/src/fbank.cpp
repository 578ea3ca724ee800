#include <embedding/fbank.hpp>

#include <kiss_fftr.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace embedding {
namespace {

constexpr std::size_t kFft = 512;
constexpr std::size_t kSpectrumBins = kFft / 2;  // Kaldi's mel bank leaves the Nyquist bin out
constexpr double kSampleRate = 16000.0;
constexpr double kLowHz = 20.0;
constexpr float kPreemphasis = 0.97f;

double mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

// The triangular bins on the mel scale, each a weight per spectrum bin.
struct MelBank {
  std::vector<std::size_t> first;      // first spectrum bin with a weight, per mel bin
  std::vector<std::vector<float>> w;   // the weights from there on
  MelBank() {
    const double low = mel(kLowHz), high = mel(kSampleRate / 2), delta = (high - low) / (kFbankBins + 1);
    const double bin_hz = kSampleRate / kFft;
    for (std::size_t b = 0; b < kFbankBins; ++b) {
      const double left = low + b * delta, centre = low + (b + 1) * delta, right = low + (b + 2) * delta;
      std::size_t start = kSpectrumBins;
      std::vector<float> weights;
      for (std::size_t i = 0; i < kSpectrumBins; ++i) {
        const double m = mel(bin_hz * i);
        if (!(m > left && m < right)) continue;
        if (start == kSpectrumBins) start = i;
        weights.resize(i - start + 1, 0.0f);
        weights[i - start] = static_cast<float>(m <= centre ? (m - left) / (centre - left) : (right - m) / (right - centre));
      }
      first.push_back(start);
      w.push_back(std::move(weights));
    }
  }
};

struct Window {
  float v[kFrameLength];
  Window() {
    for (std::size_t i = 0; i < kFrameLength; ++i)
      v[i] = static_cast<float>(std::pow(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (kFrameLength - 1)), 0.85));
  }
};

}  // namespace

std::expected<Features, std::string> compute_fbank(std::span<const float> samples) {
  if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::unexpected("samples len");
  Features out;
  if (samples.size() < kFrameLength) return out;
  static const MelBank bank;
  static const Window window;
  std::unique_ptr<kiss_fftr_state, decltype(&kiss_fftr_free)> fft(kiss_fftr_alloc(kFft, 0, nullptr, nullptr),
                                                                    &kiss_fftr_free);
  if (!fft) return std::unexpected("cannot allocate the FFT");

  out.frames = 1 + (samples.size() - kFrameLength) / kFrameShift;
  out.values.resize(out.frames * kFbankBins);
  std::vector<float> frame(kFft);
  std::vector<kiss_fft_cpx> spectrum(kFft / 2 + 1);
  std::vector<float> power(kSpectrumBins);
  for (std::size_t f = 0; f < out.frames; ++f) {
    const float* s = samples.data() + f * kFrameShift;
    float mean = 0;
    for (std::size_t i = 0; i < kFrameLength; ++i) mean += s[i];
    mean /= kFrameLength;
    for (std::size_t i = 0; i < kFrameLength; ++i) frame[i] = s[i] - mean;
    for (std::size_t i = kFrameLength - 1; i > 0; --i) frame[i] -= kPreemphasis * frame[i - 1];
    frame[0] -= kPreemphasis * frame[0];
    for (std::size_t i = 0; i < kFrameLength; ++i) frame[i] *= window.v[i];
    std::fill(frame.begin() + kFrameLength, frame.end(), 0.0f);
    kiss_fftr(fft.get(), frame.data(), spectrum.data());
    for (std::size_t i = 0; i < kSpectrumBins; ++i) power[i] = spectrum[i].r * spectrum[i].r + spectrum[i].i * spectrum[i].i;
    float* row = out.values.data() + f * kFbankBins;
    for (std::size_t b = 0; b < kFbankBins; ++b) {
      float energy = 0;
      for (std::size_t k = 0; k < bank.w[b].size(); ++k) energy += bank.w[b][k] * power[bank.first[b] + k];
      row[b] = std::log(std::max(energy, std::numeric_limits<float>::epsilon()));
    }
  }
  return out;
}

}  // namespace embedding
