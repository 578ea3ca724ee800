#include "audio-chunking/session.hpp"

#include <algorithm>
#include <cmath>

namespace audio_chunking {
namespace {

constexpr std::uint32_t kRate = 16000;
constexpr std::uint64_t kFrame = 512;

std::uint64_t samples_of(const Duration& d) {
  return (d.seconds * 1000 + d.nanoseconds / 1'000'000) * (kRate / 1000);
}
double seconds_of(const Duration& d) { return static_cast<double>(d.seconds) + d.nanoseconds / 1e9; }
bool is_zero(const Duration& d) { return d.seconds == 0 && d.nanoseconds == 0; }
bool greater(const Duration& a, const Duration& b) {
  return a.seconds > b.seconds || (a.seconds == b.seconds && a.nanoseconds > b.nanoseconds);
}

std::optional<std::string> validate(const SpeechChunkingConfig& c) {
  auto in_unit_range = [](float v) { return v >= 0.0f && v <= 1.0f; };
  if (!in_unit_range(c.positive_speech_threshold)) return "positive_speech_threshold must be between 0.0 and 1.0";
  if (!in_unit_range(c.negative_speech_threshold)) return "negative_speech_threshold must be between 0.0 and 1.0";
  if (!in_unit_range(c.max_negative_threshold)) return "max_negative_threshold must be between 0.0 and 1.0";
  if (c.negative_speech_threshold > c.positive_speech_threshold)
    return "negative_speech_threshold must be <= positive_speech_threshold";
  if (c.max_negative_threshold < c.negative_speech_threshold)
    return "max_negative_threshold must be >= negative_speech_threshold";
  if (is_zero(c.redemption_time)) return "redemption_time must be greater than zero";
  if (is_zero(c.min_speech_time)) return "min_speech_time must be greater than zero";
  if (is_zero(c.min_chunk_duration)) return "min_chunk_duration must be greater than zero";
  if (!greater(c.target_chunk_duration, c.min_chunk_duration))
    return "target_chunk_duration must be greater than min_chunk_duration";
  if (!greater(c.max_chunk_duration, c.target_chunk_duration))
    return "max_chunk_duration must be greater than target_chunk_duration";
  if (!greater(c.max_chunk_duration, c.redemption_time) || !greater(c.max_chunk_duration, c.pre_speech_pad))
    return "max_chunk_duration must exceed redemption_time and pre_speech_pad";
  return std::nullopt;
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

namespace {

class SileroModel final : public VadModel {
 public:
  explicit SileroModel(vad::SileroVad detector) : detector_(std::move(detector)) {}
  std::expected<float, VadError> predict(std::span<const float> frame, std::uint32_t sample_rate) override {
    return detector_.predict(frame, sample_rate);
  }

 private:
  vad::SileroVad detector_;
};

}  // namespace

std::expected<std::unique_ptr<VadModel>, VadError> silero_vad_new() {
  auto detector = vad::silero_vad_new();
  if (!detector) return std::unexpected(detector.error());
  return std::make_unique<SileroModel>(std::move(*detector));
}

std::string SpeechChunkingError::to_string() const {
  switch (kind) {
    case Kind::Create: return "Failed to create speech chunking session: " + message;
    case Kind::UnsupportedSampleRate:
      return "Unsupported sample rate: expected 16000 Hz, got " + std::to_string(rate);
    case Kind::InvalidConfig: return "Invalid speech chunking config: " + message;
    case Kind::Process: return "Failed to process speech chunking audio: " + message;
  }
  return message;
}

std::expected<SpeechChunkingSession, SpeechChunkingError> SpeechChunkingSession::create(
    const SpeechChunkingConfig& config, const VadModelFactory& model_factory) {
  if (auto invalid = validate(config))
    return std::unexpected(SpeechChunkingError{SpeechChunkingError::Kind::InvalidConfig, *invalid});
  auto model = model_factory();
  if (!model) return std::unexpected(SpeechChunkingError{SpeechChunkingError::Kind::Create, model.error().to_string()});
  SpeechChunkingSession session;
  session.model_ = std::move(*model);
  session.config_ = config;
  session.redemption_ = samples_of(config.redemption_time);
  session.pre_pad_ = samples_of(config.pre_speech_pad);
  session.min_speech_ = samples_of(config.min_speech_time);
  session.max_chunk_ = samples_of(config.max_chunk_duration);
  return session;
}

void SpeechChunkingSession::trim_to(std::uint64_t k) {
  if (base_ >= k) return;
  const auto drop = static_cast<std::size_t>(std::min<std::uint64_t>(k - base_, buffer_.size()));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
  base_ = k;
}

std::uint64_t SpeechChunkingSession::keep_point() const {
  return std::min(next_, saturating_sub(buffered_end(), pre_pad_));
}

std::vector<float> SpeechChunkingSession::copy_range(std::uint64_t from, std::uint64_t to) const {
  from = std::clamp(from, base_, buffered_end());
  to = std::clamp(to, from, buffered_end());
  return {buffer_.begin() + static_cast<std::ptrdiff_t>(from - base_),
          buffer_.begin() + static_cast<std::ptrdiff_t>(to - base_)};
}

float SpeechChunkingSession::silence_threshold(std::uint64_t u) const {
  const double v = static_cast<double>(u) / kRate;
  const double min_chunk = seconds_of(config_.min_chunk_duration);
  const double target = seconds_of(config_.target_chunk_duration);
  const double high = config_.max_negative_threshold, low = config_.negative_speech_threshold;
  if (v < min_chunk) return static_cast<float>(high);
  if (v >= target) return static_cast<float>(low);
  return static_cast<float>(high - (high - low) * (v - min_chunk) / (target - min_chunk));
}

std::expected<std::vector<SpeechChunkEvent>, SpeechChunkingError> SpeechChunkingSession::process(
    std::span<const float> samples) {
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  std::vector<SpeechChunkEvent> events;
  while (buffered_end() - next_ >= kFrame) {
    const auto at = static_cast<std::size_t>(next_ - base_);
    auto p = model_->predict(std::span<const float>(buffer_).subspan(at, kFrame), kRate);
    if (!p) return std::unexpected(SpeechChunkingError{SpeechChunkingError::Kind::Process, p.error().to_string()});
    last_probability_ = *p;
    next_ += kFrame;

    if (!in_speech_) {
      if (*p > config_.positive_speech_threshold) {
        in_speech_ = true;
        confirmed_ = false;
        speech_start_ = saturating_sub(next_, pre_pad_);
        speech_len_ = kFrame;
        silence_ = 0;
      }
      continue;
    }

    const std::uint64_t u = speech_len_ + kFrame;
    if (*p < silence_threshold(u)) {
      silence_ += kFrame;
    } else {
      silence_ = 0;
    }
    const bool enough_silence = silence_ >= redemption_;

    if (!confirmed_) {
      if (u < min_speech_) {
        if (enough_silence) {
          in_speech_ = false;
          silence_ = 0;
          trim_to(keep_point());
        } else {
          speech_len_ = u;
        }
      } else {
        confirmed_ = true;
        speech_len_ = u;
        events.emplace_back(SpeechStarted{speech_start_});
      }
      continue;
    }

    if (enough_silence) {
      const std::uint64_t end = saturating_sub(next_, silence_);
      events.emplace_back(Chunk{copy_range(speech_start_, end), saturating_sub(u, silence_), speech_start_, end});
      in_speech_ = false;
      silence_ = 0;
      trim_to(keep_point());
    } else if (next_ - speech_start_ < max_chunk_) {
      speech_len_ = u;
    } else {
      const std::uint64_t s = std::max({pre_pad_, redemption_, kFrame});
      if (next_ < s || next_ - s <= speech_start_) {
        speech_len_ = u;
      } else {
        const std::uint64_t cut = next_ - s;
        events.emplace_back(Chunk{copy_range(speech_start_, cut), saturating_sub(u, s), speech_start_, cut});
        speech_start_ = cut;
        speech_len_ = s;
        silence_ = std::min(s, silence_);
        trim_to(cut);
      }
    }
  }
  trim_to(std::min(next_, in_speech_ ? speech_start_ : saturating_sub(buffered_end(), pre_pad_)));
  return events;
}

std::vector<SpeechChunkEvent> SpeechChunkingSession::finish(std::span<const float> samples) {
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  std::vector<SpeechChunkEvent> events;
  if (in_speech_ && confirmed_) {
    const auto end = buffered_end();
    events.emplace_back(Chunk{copy_range(speech_start_, end), speech_len_, speech_start_, end});
  }
  in_speech_ = false;
  silence_ = 0;
  trim_to(keep_point());
  return events;
}

void run_chunk_stream(audio_utils::AudioDecoder& source, Duration redemption,
                      const std::function<void(ChunkStreamItem)>& sink, const VadModelFactory& model_factory) {
  if (source.sample_rate() != kRate) {
    sink(SpeechChunkingError{SpeechChunkingError::Kind::UnsupportedSampleRate, {}, source.sample_rate()});
    return;
  }
  SpeechChunkingConfig config;
  config.redemption_time = redemption;
  config.pre_speech_pad = redemption;
  auto session = SpeechChunkingSession::create(config, model_factory);
  if (!session) {
    sink(session.error());
    return;
  }
  const std::size_t channels = source.channel_count();
  std::vector<float> frame;
  frame.reserve(kFrame);
  for (;;) {
    auto first = source.next_sample();
    if (!first) break;
    for (std::size_t c = 1; c < channels; ++c)
      if (!source.next_sample()) break;
    frame.push_back(*first);
    if (frame.size() < kFrame) continue;
    auto events = session->process(frame);
    if (!events) {
      sink(events.error());
      return;
    }
    sink(frame);
    for (auto& event : *events) sink(std::move(event));
    frame.clear();
  }
  auto events = session->finish(frame);
  if (!frame.empty()) sink(frame);
  for (auto& event : events) sink(std::move(event));
}

}  // namespace audio_chunking
