#include "vad-masking/speech_check.hpp"

#include <audio-utils/decoder.hpp>
#include <audio-utils/resample.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <variant>
#include <vector>

namespace vad_masking {

namespace {

constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kFrame = 160;  // 10 ms at 16 kHz

struct SpeechFound {};
// What ends the streaming early: a failure, or the first frame of speech.
struct Stop {
  std::variant<SpeechCheckError, SpeechFound> why;
  Stop(SpeechCheckError error) : why(std::move(error)) {}
  Stop(SpeechFound found) : why(found) {}
  explicit Stop(audio_utils::AudioUtilsError error) : why(SpeechCheckError{error.to_string()}) {}
};

class FrameFeeder {
 public:
  FrameFeeder(std::size_t channels, const DetectorFactory& make_detector) : frames_(channels) {
    for (std::size_t c = 0; c < channels; ++c) detectors_.push_back(make_detector());
  }

  std::expected<void, Stop> add(audio_utils::ChunkView chunk) {
    const std::size_t length = chunk.empty() ? 0 : chunk[0].size();
    for (std::size_t i = 0; i < length; ++i) {
      for (std::size_t c = 0; c < chunk.size(); ++c) {
        const float sample = chunk[c][i];
        if (!std::isfinite(sample)) return std::unexpected(Stop(SpeechCheckError{"audio_sample_invalid"}));
        const float scaled = std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
        frames_[c][filled_] = static_cast<std::int16_t>(scaled);
      }
      ++positions_;
      if (++filled_ == kFrame) {
        if (auto done = flush(); !done) return done;
      }
    }
    return {};
  }

  // The last frame, padded with silence (a whole silent frame when the samples ended on a boundary).
  std::expected<void, Stop> finish() {
    for (auto& frame : frames_) std::fill(frame.begin() + static_cast<std::ptrdiff_t>(filled_), frame.end(), 0);
    return flush();
  }

  std::uint64_t positions() const { return positions_; }

 private:
  std::expected<void, Stop> flush() {
    filled_ = 0;
    for (std::size_t c = 0; c < frames_.size(); ++c) {
      auto speech = detectors_[c]->is_speech(frames_[c]);
      if (!speech) return std::unexpected(Stop(SpeechCheckError{"voice activity detection failed"}));
      if (*speech) return std::unexpected(Stop(SpeechFound{}));
    }
    return {};
  }

  std::vector<std::array<std::int16_t, kFrame>> frames_;
  std::vector<std::unique_ptr<VoiceDetector>> detectors_;
  std::size_t filled_ = 0;
  std::uint64_t positions_ = 0;
};

}  // namespace

std::expected<bool, SpeechCheckError> audio_file_has_speech(const std::filesystem::path& file,
                                                            const DetectorFactory& make_detector) {
  auto decoder = audio_utils::AudioDecoder::open_file(file);
  if (!decoder) return std::unexpected(SpeechCheckError{decoder.error().to_string()});
  const auto duration = decoder->total_duration();
  if (!duration || (duration->seconds == 0 && duration->nanoseconds == 0))
    return std::unexpected(SpeechCheckError{"audio_duration_unknown"});
  const double stated_positions =
      (static_cast<double>(duration->seconds) + static_cast<double>(duration->nanoseconds) / 1e9) * kRate;

  FrameFeeder feeder(decoder->channel_count(), make_detector);
  auto streamed = audio_utils::decode_in_chunks<Stop>(std::move(*decoder), kRate,
                                                      [&](audio_utils::ChunkView chunk) { return feeder.add(chunk); });
  auto stopped = [](Stop stop) -> std::expected<bool, SpeechCheckError> {
    if (std::holds_alternative<SpeechFound>(stop.why)) return true;
    return std::unexpected(std::get<SpeechCheckError>(std::move(stop.why)));
  };
  if (!streamed) return stopped(std::move(streamed.error()));
  if (stated_positions > static_cast<double>(feeder.positions() + kFrame))
    return std::unexpected(SpeechCheckError{"audio_decode_incomplete"});
  if (auto last = feeder.finish(); !last) return stopped(std::move(last.error()));
  return false;
}

}  // namespace vad_masking
