#pragma once
// Kaldi's log mel filter bank for 16 kHz audio: 25 ms frames every 10 ms (whole frames only), DC
// removal, pre-emphasis 0.97, the "povey" window, a 512-point FFT, power spectrum, 80 Kaldi mel bins
// from 20 Hz to the Nyquist frequency, natural log floored at the float epsilon. No dither, no energy
// column, no normalisation.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace embedding {

inline constexpr std::size_t kFbankBins = 80;
inline constexpr std::size_t kFrameLength = 400;
inline constexpr std::size_t kFrameShift = 160;

struct Features {
  std::size_t frames = 0;
  std::vector<float> values;  // frames x kFbankBins, row-major
};

// Frames of the whole waveform (samples as given, no scaling): 1 + (n - 400) / 160 for n >= 400, else
// none. Fails ("samples len") beyond 2,147,483,647 samples.
std::expected<Features, std::string> compute_fbank(std::span<const float> samples);

}  // namespace embedding
