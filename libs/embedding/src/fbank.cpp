#include <embedding/fbank.hpp>

#include <fft/lanes.hpp>
#include <fft/real_fft.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

namespace embedding {
namespace {

#pragma GCC diagnostic ignored "-Wpsabi"  // see fft/lanes.hpp

using fft::Lanes;
using fft::load_lanes;
using fft::store_lanes;
using fft::broadcast_lanes;

constexpr std::size_t kFft = fft::kRealFftSize;
constexpr std::size_t kSpectrumBins = kFft / 2;  // Kaldi's mel bank leaves the Nyquist bin out
constexpr std::size_t kGroups = kFbankBins / fft::kLanes;
constexpr double kSampleRate = 16000.0;
constexpr double kLowHz = 20.0;
constexpr float kPreemphasis = 0.97f;
typedef float Wide __attribute__((vector_size(64)));  // sixteen lanes, for the power and the logs
constexpr std::size_t kWide = sizeof(Wide) / sizeof(float);
static_assert(kFbankBins % kWide == 0 && kFrameLength % fft::kLanes == 0);

double mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

// The triangular bins on the mel scale, eight at a time: for a group of eight bins, the spectrum bins
// from the first that any of them weighs to the last, each with the weights of the eight (zero where a
// bin does not reach). A bin's energy is the sum of its weighted powers in ascending spectrum order.
struct MelBank {
  struct Group {
    std::size_t first = 0, count = 0;  // spectrum bins first .. first + count - 1
    std::size_t at = 0;                // their weights: weights[at + 8 i + l] for bin 8 g + l
  };
  std::array<Group, kGroups> groups;
  std::vector<float> weights;
  MelBank() {
    const double low = mel(kLowHz), high = mel(kSampleRate / 2), delta = (high - low) / (kFbankBins + 1);
    const double bin_hz = kSampleRate / kFft;
    auto weight = [&](std::size_t b, std::size_t i) {
      const double left = low + b * delta, centre = low + (b + 1) * delta, right = low + (b + 2) * delta;
      const double m = mel(bin_hz * i);
      if (!(m > left && m < right)) return 0.0f;
      return static_cast<float>(m <= centre ? (m - left) / (centre - left) : (right - m) / (right - centre));
    };
    for (std::size_t g = 0; g < kGroups; ++g) {
      std::size_t first = kSpectrumBins, last = 0;
      for (std::size_t l = 0; l < fft::kLanes; ++l) {
        for (std::size_t i = 0; i < kSpectrumBins; ++i) {
          if (weight(g * fft::kLanes + l, i) == 0.0f) continue;
          first = std::min(first, i);
          last = std::max(last, i);
        }
      }
      auto& group = groups[g];
      group.at = weights.size();
      if (first > last) continue;
      group.first = first;
      group.count = last - first + 1;
      for (std::size_t i = first; i <= last; ++i)
        for (std::size_t l = 0; l < fft::kLanes; ++l) weights.push_back(weight(g * fft::kLanes + l, i));
    }
  }
};

struct Window {
  alignas(32) float v[kFrameLength];
  Window() {
    for (std::size_t i = 0; i < kFrameLength; ++i)
      v[i] = static_cast<float>(std::pow(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (kFrameLength - 1)), 0.85));
  }
};

// Natural log of positive normal values (relative error about one unit in the last place): the exponent
// times ln 2 plus a polynomial of the mantissa in [sqrt(1/2), sqrt(2)) (the Cephes coefficients).
template <class V>
[[gnu::always_inline]] inline V log_of(V x) {
  typedef std::int32_t Ints __attribute__((vector_size(sizeof(V))));
  Ints bits;
  std::memcpy(&bits, &x, sizeof bits);
  Ints exponent = ((bits >> 23) & 0xff) - 127;
  const Ints mantissa_bits = (bits & 0x7fffff) | 0x3f800000;
  V m;
  std::memcpy(&m, &mantissa_bits, sizeof m);
  const auto big = m > std::numbers::sqrt2_v<float>;  // all ones where true
  exponent -= big;                                     // + 1
  V halve;
  const Ints halve_bits = (big & 0x3f000000) | (~big & 0x3f800000);  // 0.5 or 1.0
  std::memcpy(&halve, &halve_bits, sizeof halve);
  const V f = m * halve - 1.0f;
  const V e = __builtin_convertvector(exponent, V);
  const V z = f * f;
  V p = f * 7.0376836292e-2f - 1.1514610310e-1f;
  p = p * f + 1.1676998740e-1f;
  p = p * f - 1.2420140846e-1f;
  p = p * f + 1.4249322787e-1f;
  p = p * f - 1.6668057665e-1f;
  p = p * f + 2.0000714765e-1f;
  p = p * f - 2.4999993993e-1f;
  p = p * f + 3.3333331174e-1f;
  V y = f * z * p;
  y += e * -2.12194440e-4f;
  y -= z * 0.5f;
  return (f + y) + e * 0.693359375f;
}

// One frame: DC removal, pre-emphasis, window, transform, power, mel bins, log. `frame` holds zeros past
// the frame length.
__attribute__((target_clones("avx512f", "avx2", "default"))) void frame_features(const float* s, const MelBank& bank,
                                                                       const Window& window,
                                                                       std::array<float, kFft>& frame,
                                                                       fft::Spectrum& spectrum, float* power,
                                                                       float* row) {
  // The sum in 8 x 5 partial sums (the 50 vectors of the frame in five interleaved chains).
  Lanes parts[5] = {};
  for (std::size_t i = 0; i < kFrameLength; i += 5 * fft::kLanes) {
    for (std::size_t c = 0; c < 5; ++c) parts[c] += load_lanes(s + i + c * fft::kLanes);
  }
  const Lanes part = ((parts[0] + parts[1]) + (parts[2] + parts[3])) + parts[4];
  const float sum = ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
  const float mean = sum / kFrameLength;

  // (s[i] - mean) - 0.97 (s[i - 1] - mean), the first sample against itself.
  const Lanes mean_lanes = broadcast_lanes(mean), preemphasis = broadcast_lanes(kPreemphasis);
  for (std::size_t i = 0; i < fft::kLanes; ++i) {
    const float here = s[i] - mean, before = i == 0 ? here : s[i - 1] - mean;
    frame[i] = (here - kPreemphasis * before) * window.v[i];
  }
  for (std::size_t i = fft::kLanes; i < kFrameLength; i += fft::kLanes) {
    const Lanes here = load_lanes(s + i) - mean_lanes, before = load_lanes(s + i - 1) - mean_lanes;
    store_lanes(frame.data() + i, (here - preemphasis * before) * load_lanes(window.v + i));
  }
  fft::real_fft_forward(frame, spectrum);
  for (std::size_t i = 0; i < kSpectrumBins; i += kWide) {
    Wide re, im;
    std::memcpy(&re, spectrum.re.data() + i, sizeof re);
    std::memcpy(&im, spectrum.im.data() + i, sizeof im);
    const Wide p = re * re + im * im;
    std::memcpy(power + i, &p, sizeof p);
  }

  alignas(64) float energies[kFbankBins];
  for (std::size_t g = 0; g < kGroups; ++g) {
    const auto& group = bank.groups[g];
    const float* w = bank.weights.data() + group.at;
    // Four interleaved partial sums, so that the additions do not wait on each other.
    const float* p = power + group.first;
    Lanes part0{}, part1{}, part2{}, part3{};
    std::size_t i = 0;
    for (; i + 4 <= group.count; i += 4) {
      part0 += load_lanes(w + fft::kLanes * i) * p[i];
      part1 += load_lanes(w + fft::kLanes * (i + 1)) * p[i + 1];
      part2 += load_lanes(w + fft::kLanes * (i + 2)) * p[i + 2];
      part3 += load_lanes(w + fft::kLanes * (i + 3)) * p[i + 3];
    }
    for (; i < group.count; ++i) part0 += load_lanes(w + fft::kLanes * i) * p[i];
    store_lanes(energies + g * fft::kLanes, (part0 + part1) + (part2 + part3));
  }
  // The logs sixteen at a time (one AVX-512 register, or two or four narrower ones) in one loop whose
  // iterations do not depend on each other; x - x is NaN just where x is infinite or NaN.
  const Wide floor = Wide{} + std::numeric_limits<float>::epsilon();
  Wide unusual{};
  for (std::size_t b = 0; b < kFbankBins; b += kWide) {
    Wide energy;
    std::memcpy(&energy, energies + b, sizeof energy);
    energy = energy < floor ? floor : energy;
    unusual += energy - energy;
    const Wide out = log_of(energy);
    std::memcpy(row + b, &out, sizeof out);
  }
  float any = 0;
  for (std::size_t l = 0; l < kWide; ++l) any += unusual[l];
  if (__builtin_expect(any != 0 || std::isnan(any), 0)) {
    // Infinite or NaN energies (samples far beyond any recording's range), one by one.
    for (std::size_t b = 0; b < kFbankBins; ++b) row[b] = std::log(std::max(energies[b], std::numeric_limits<float>::epsilon()));
  }
}

}  // namespace

std::expected<Features, std::string> compute_fbank(std::span<const float> samples) {
  if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::unexpected("samples len");
  Features out;
  if (samples.size() < kFrameLength) return out;
  static const MelBank bank;
  static const Window window;

  out.frames = 1 + (samples.size() - kFrameLength) / kFrameShift;
  out.values.resize(out.frames * kFbankBins);
  std::array<float, kFft> frame{};
  fft::Spectrum spectrum;
  alignas(32) float power[kSpectrumBins];
  for (std::size_t f = 0; f < out.frames; ++f)
    frame_features(samples.data() + f * kFrameShift, bank, window, frame, spectrum, power, out.values.data() + f * kFbankBins);
  return out;
}

}  // namespace embedding
