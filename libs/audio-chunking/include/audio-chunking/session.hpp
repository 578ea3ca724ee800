#pragma once
// Cutting a 16 kHz mono stream into speech chunks with a voice-activity model: a chunk opens when
// speech begins (with some audio before it), closes after enough silence, and is cut when it grows
// too long. The silence threshold falls from `max_negative_threshold` for a young chunk to
// `negative_speech_threshold` for an old one. Positions are absolute sample indexes at 16 kHz.
#include <audio-utils/decoder.hpp>
#include <vad/silero.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace audio_chunking {

using audio_utils::Duration;

// The voice-activity model's error.
using VadError = vad::SileroVadError;

// A voice-activity model: the speech probability of one frame of 512 samples at 16000 Hz. It keeps
// its own state between frames.
class VadModel {
 public:
  virtual ~VadModel() = default;
  virtual std::expected<float, VadError> predict(std::span<const float> frame, std::uint32_t sample_rate) = 0;
};

using VadModelFactory = std::function<std::expected<std::unique_ptr<VadModel>, VadError>()>;

// The Silero model embedded in the program (vad::SileroVad).
std::expected<std::unique_ptr<VadModel>, VadError> silero_vad_new();

struct SpeechChunkingConfig {
  Duration redemption_time{0, 150'000'000};
  Duration pre_speech_pad{0, 150'000'000};
  Duration min_speech_time{0, 150'000'000};
  Duration min_chunk_duration{3, 0};
  Duration target_chunk_duration{20, 0};
  Duration max_chunk_duration{25, 0};
  float positive_speech_threshold = 0.5f;
  float negative_speech_threshold = 0.35f;
  float max_negative_threshold = 0.8f;
};

struct SpeechStarted {
  std::uint64_t start;
};
struct Chunk {
  std::vector<float> samples;
  std::uint64_t speech_samples;
  std::uint64_t start;
  std::uint64_t end;
};
using SpeechChunkEvent = std::variant<SpeechStarted, Chunk>;

struct SpeechChunkingError {
  enum class Kind { Create, UnsupportedSampleRate, InvalidConfig, Process };
  Kind kind;
  std::string message;
  std::uint32_t rate = 0;
  std::string to_string() const;
};

class SpeechChunkingSession {
 public:
  static std::expected<SpeechChunkingSession, SpeechChunkingError> create(
      const SpeechChunkingConfig& config, const VadModelFactory& model_factory = silero_vad_new);

  std::expected<std::vector<SpeechChunkEvent>, SpeechChunkingError> process(std::span<const float> samples);
  std::vector<SpeechChunkEvent> finish(std::span<const float> samples);

  // Samples still held, for checks of the bounded buffer.
  std::size_t buffered() const { return buffer_.size(); }

 private:
  SpeechChunkingSession() = default;
  void trim_to(std::uint64_t k);
  std::uint64_t keep_point() const;
  std::uint64_t buffered_end() const { return base_ + buffer_.size(); }
  std::vector<float> copy_range(std::uint64_t from, std::uint64_t to) const;
  float silence_threshold(std::uint64_t u) const;

  std::unique_ptr<VadModel> model_;
  SpeechChunkingConfig config_;
  std::uint64_t redemption_ = 0, pre_pad_ = 0, min_speech_ = 0, max_chunk_ = 0;
  std::vector<float> buffer_;
  std::uint64_t base_ = 0, next_ = 0;
  bool in_speech_ = false, confirmed_ = false;
  std::uint64_t speech_start_ = 0, speech_len_ = 0, silence_ = 0;
  float last_probability_ = 0;
};

// What the chunk stream hands on: the audio of each frame, then the events it completed.
using ChunkStreamItem = std::variant<std::vector<float>, SpeechChunkEvent, SpeechChunkingError>;

// Feeds the first channel of a 16 kHz source through a session configured with `redemption` (also
// the pre-speech padding) and the defaults otherwise. An error is handed on once and ends the stream.
void run_chunk_stream(audio_utils::AudioDecoder& source, Duration redemption,
                      const std::function<void(ChunkStreamItem)>& sink,
                      const VadModelFactory& model_factory = silero_vad_new);

}  // namespace audio_chunking
