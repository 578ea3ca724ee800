#include <audio-norm/speech_check.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include <audio-utils/decoder.hpp>

namespace audio_norm {
namespace {

constexpr std::uint64_t kRate = 16000;
constexpr std::size_t kFrame = 160;  // 10 ms at 16 kHz

// Time steps of interleaved samples converted to 16 kHz by linear interpolation between neighbouring
// input time steps, each channel on its own; at the end, the last input step is output once more.
class LinearTo16k {
 public:
  LinearTo16k(audio_utils::AudioDecoder& decoder)
      : decoder_(decoder), channels_(decoder.channel_count()), a_(channels_), b_(channels_), out_(channels_) {
    const std::uint64_t rate = decoder.sample_rate();
    const std::uint64_t g = std::gcd(rate, kRate);
    from_ = rate / g;
    to_ = kRate / g;
    pass_through_ = rate == kRate;
  }

  // The next time step (all channels), or null at the end of the stream.
  const std::vector<float>* next() {
    if (pass_through_) return read_step(out_) ? &out_ : nullptr;
    if (ended_) return nullptr;
    if (!started_) {
      started_ = true;
      if (!read_step(a_)) return nullptr;
      have_b_ = read_step(b_);
      index_ = 0;
    }
    const std::uint64_t position = n_ * from_;
    const std::uint64_t whole = position / to_, f = position % to_;
    while (index_ < whole && have_b_) {
      std::swap(a_, b_);
      have_b_ = read_step(b_);
      ++index_;
    }
    if (index_ < whole || !have_b_) {  // no following input step: the current one once, then the end
      ended_ = true;
      if (index_ < whole) return nullptr;
      out_ = a_;
      return &out_;
    }
    for (std::size_t c = 0; c < channels_; ++c)
      out_[c] = a_[c] + (b_[c] - a_[c]) * static_cast<float>(f) / static_cast<float>(to_);
    ++n_;
    return &out_;
  }

 private:
  bool read_step(std::vector<float>& step) {
    for (std::size_t c = 0; c < channels_; ++c) {
      auto s = decoder_.next_sample();
      if (!s) return false;  // a partial time step is dropped
      step[c] = *s;
    }
    return true;
  }

  audio_utils::AudioDecoder& decoder_;
  std::size_t channels_;
  std::vector<float> a_, b_, out_;
  std::uint64_t from_ = 1, to_ = 1, n_ = 0, index_ = 0;
  bool pass_through_ = false, started_ = false, have_b_ = false, ended_ = false;
};

std::int16_t to_i16(float x) { return static_cast<std::int16_t>(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)); }

}  // namespace

std::expected<bool, SpeechCheckError> audio_file_has_speech(const std::filesystem::path& file,
                                                            const FrameVadFactory& make_detector) {
  auto decoder = audio_utils::AudioDecoder::open_file(file);
  if (!decoder) return std::unexpected(SpeechCheckError{decoder.error().to_string()});
  const auto duration = decoder->total_duration();
  if (!duration || (duration->seconds == 0 && duration->nanoseconds == 0))
    return std::unexpected(SpeechCheckError{"audio_duration_unknown"});
  const double expected =
      (static_cast<double>(duration->seconds) + static_cast<double>(duration->nanoseconds) / 1e9) * kRate;
  const std::size_t channels = decoder->channel_count();

  LinearTo16k steps(*decoder);
  std::vector<std::unique_ptr<vad::FrameVad>> detectors;
  for (std::size_t c = 0; c < channels; ++c) detectors.push_back(make_detector());
  std::vector<std::array<std::int16_t, kFrame>> frames(channels);

  // Classifies the frame of every channel in order: true at the first voiced one.
  auto classify = [&]() -> std::expected<bool, SpeechCheckError> {
    for (std::size_t c = 0; c < channels; ++c) {
      auto voiced = vad::frame_vad_classify(*detectors[c], frames[c]);
      if (!voiced) return std::unexpected(SpeechCheckError{voiced.error().to_string()});
      if (*voiced) return true;
    }
    return false;
  };

  std::uint64_t processed = 0;
  for (;;) {
    std::size_t j = 0;
    for (; j < kFrame; ++j) {
      const auto* step = steps.next();
      if (!step) break;
      for (std::size_t c = 0; c < channels; ++c) {
        const float x = (*step)[c];
        if (!std::isfinite(x)) return std::unexpected(SpeechCheckError{"audio_sample_invalid"});
        frames[c][j] = to_i16(x);
      }
    }
    if (j == kFrame) {
      processed += kFrame;
      auto voiced = classify();
      if (!voiced || *voiced) return voiced;
      continue;
    }
    if (expected > static_cast<double>(processed + j + kFrame))
      return std::unexpected(SpeechCheckError{"audio_decode_incomplete"});
    for (auto& f : frames) std::fill(f.begin() + static_cast<std::ptrdiff_t>(j), f.end(), 0);
    return classify();
  }
}

std::expected<bool, std::string> session_audio_has_speech(const std::filesystem::path& session_dir,
                                                          const RecordingFinder& find_recording) {
  const auto recording = find_recording(session_dir);
  if (!recording) return std::unexpected(std::string("audio_not_found"));
  auto speech = audio_file_has_speech(*recording);
  if (!speech) return std::unexpected(speech.error().message);
  return *speech;
}

}  // namespace audio_norm
