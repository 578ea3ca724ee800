#include <vaviroru2-core/on_device.hpp>

#include <async/clock.hpp>
#include <audio-utils/decoder.hpp>
#include <audio-utils/wav.hpp>
#include <base/log.hpp>
#include <storage/atomic_write.hpp>
#include <vaviroru2-core/channel_files.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace vaviroru2_core {
namespace {

using transcribe_sorvel::SorvelChannelResult;
using transcribe_sorvel::SorvelModel;
using transcribe_sorvel::SpeechTurn;

constexpr const char* kTarget = "vaviroru2_core::on_device";
constexpr double kRate = 16000.0;
constexpr double kFirstProgress = 0.05, kProgressSpan = 0.9, kProgressCap = 0.95;
constexpr double kPlaceholderSeconds = 0.05;

struct Cancelled {};
// A failure that ends the whole run with its text.
struct RunFailure {
  std::string text;
};

std::uint64_t elapsed_ms(async::TimePoint since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(async::Clock::global().now() - since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

struct LocalChunk {
  std::vector<float> samples;
  std::uint64_t sample_start = 0, sample_end = 0;
  std::uint64_t duration_ms() const { return (sample_end - sample_start) * 1000 / 16000; }
  double rms() const {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float x : samples) sum += double(x) * x;
    return std::sqrt(sum / static_cast<double>(samples.size()));
  }
};

// The chunks of one channel file, one at a time; an error is handed on once and ends the source.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual std::optional<std::expected<LocalChunk, std::string>> next() = 0;
};

class FixedChunks : public ChunkSource {
 public:
  FixedChunks(audio_utils::WavReader reader, std::uint64_t frames) : reader_(std::move(reader)), frames_(frames) {}
  std::optional<std::expected<LocalChunk, std::string>> next() override {
    if (done_ || position_ >= frames_) return std::nullopt;
    LocalChunk chunk;
    chunk.sample_start = position_;
    chunk.sample_end = std::min(position_ + kFixedChunkSamples, frames_);
    chunk.samples.resize(static_cast<std::size_t>(chunk.sample_end - chunk.sample_start));
    auto filled = read_fully(reader_, chunk.samples);
    if (!filled) {
      done_ = true;
      return std::unexpected(filled.error());
    }
    chunk.samples.resize(*filled);
    position_ = chunk.sample_end;
    return chunk;
  }

 private:
  audio_utils::WavReader reader_;
  std::uint64_t frames_;
  std::uint64_t position_ = 0;
  bool done_ = false;
};

class SpeechChunks : public ChunkSource {
 public:
  SpeechChunks(audio_utils::WavReader reader, audio_chunking::SpeechChunkingSession session)
      : reader_(std::move(reader)), session_(std::move(session)) {}
  std::optional<std::expected<LocalChunk, std::string>> next() override {
    while (ready_.empty() && !done_) {
      std::vector<float> block(16000);
      auto n = reader_.read_floats(block);
      if (!n) {
        done_ = true;
        return std::unexpected(n.error());
      }
      block.resize(*n);
      if (*n == 0) {
        take(session_.finish({}));
        done_ = true;
        break;
      }
      auto events = session_.process(block);
      if (!events) {
        done_ = true;
        return std::unexpected(events.error().to_string());
      }
      take(std::move(*events));
    }
    if (ready_.empty()) return std::nullopt;
    auto chunk = std::move(ready_.front());
    ready_.pop_front();
    return chunk;
  }

 private:
  void take(std::vector<audio_chunking::SpeechChunkEvent> events) {
    for (auto& e : events)
      if (auto* c = std::get_if<audio_chunking::Chunk>(&e)) ready_.push_back({std::move(c->samples), c->start, c->end});
  }
  audio_utils::WavReader reader_;
  audio_chunking::SpeechChunkingSession session_;
  std::deque<LocalChunk> ready_;
  bool done_ = false;
};

std::expected<std::unique_ptr<ChunkSource>, std::string> open_chunks(ChunkStrategy strategy, const ChannelFile& file,
                                                                     const OnDeviceEngines& engines) {
  auto reader = open_channel_file(file.file.path());
  if (!reader) return std::unexpected(reader.error());
  if (strategy == ChunkStrategy::fixed) return std::make_unique<FixedChunks>(std::move(*reader), file.frames);
  auto session = audio_chunking::SpeechChunkingSession::create(sorvel_speech_chunking_config(), engines.vad);
  if (!session) return std::unexpected(session.error().to_string());
  return std::make_unique<SpeechChunks>(std::move(*reader), std::move(*session));
}

// The engine's transcript of one chunk, through a chunk file deleted right after.
std::expected<SorvelChannelResult, std::string> transcribe_chunk(SorvelModel model, const LocalChunk& chunk,
                                                                 transcribe_sorvel::SorvelEngine& engine) {
  std::error_code error;
  const auto temp = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected(error.message());
  auto created = storage::create_temp_file(temp, "sorvel_channel_", ".wav");
  if (!created) return std::unexpected(created.error().to_string());
  ::close(created->fd);
  ChannelTempFile file(created->path);
  {
    auto writer = audio_utils::WavWriter::create(file.path(), {.channels = 1, .sample_rate = kChannelFileRate});
    if (!writer) return std::unexpected(writer.error());
    if (auto written = writer->write_floats(chunk.samples); !written) return std::unexpected(written.error());
    if (auto done = writer->finalize(); !done) return std::unexpected(done.error());
  }
  auto result = engine.transcribe_chunk(model, file.path());
  if (!result) return std::unexpected(result.error().to_string());
  return std::move(*result);
}

// The kept chunk transcripts of a channel as one, their spans moved to the chunk's place.
void append_chunk(SorvelChannelResult& channel, SorvelChannelResult chunk, std::uint64_t sample_start) {
  const double offset = static_cast<double>(sample_start) / kRate;
  if (!chunk.transcript.empty()) {
    if (!channel.transcript.empty()) channel.transcript += ' ';
    channel.transcript += chunk.transcript;
  }
  for (auto& span : chunk.spans) {
    span.start += offset;
    channel.spans.push_back(std::move(span));
  }
}

std::expected<std::vector<float>, std::string> read_all(const ChannelFile& file) {
  auto reader = audio_utils::WavReader::open(file.file.path());
  if (!reader) return std::unexpected(reader.error());
  std::vector<float> samples(reader->samples_left());
  auto filled = read_fully(*reader, samples);
  if (!filled) return std::unexpected(filled.error());
  samples.resize(*filled);
  return samples;
}

class SorvelRun {
 public:
  SorvelRun(SorvelModel model, ProgressReporter& context, const OnDeviceEngines& engines)
      : model_(model), model_id_(transcribe_sorvel::sorvel_model_id(model)), context_(context), engines_(engines) {}

  void check() {
    if (context_.cancelled()) throw Cancelled{};
  }

  // Channel step: an outcome (transcript or failure text) and the channel's speaker turns.
  std::pair<std::expected<SorvelChannelResult, std::string>, std::vector<SpeechTurn>> channel_step(
      std::size_t i, std::size_t n, ChannelFile& file, std::optional<std::uint32_t> expected_speakers) {
    check();
    std::vector<SpeechTurn> turns;
    if (expected_speakers) turns = diarize(i, file, *expected_speakers);
    const bool direct_mic = n == 2 && i == 0;
    const auto strategy = chunk_strategy(model_);
    const bool known = strategy == ChunkStrategy::fixed;
    const std::uint64_t count = known ? (file.frames + kFixedChunkSamples - 1) / kFixedChunkSamples : 0;
    base::log::info(kTarget, "sorvel_channel_chunked",
                    {{"corvane.stt.provider.name", "sorvel"},
                     {"corvane.stt.model", model_id_},
                     {"channel.index", i},
                     {"channel.duration_seconds", static_cast<double>(file.frames) / kRate},
                     {"channel.sample_count", file.frames},
                     {"chunk.strategy", known ? "fixed" : "speech-aware"},
                     {"chunk.count", count},
                     {"chunk.count_known", known}});
    auto outcome = chunk_loop(i, file, strategy, direct_mic);
    return {std::move(outcome), std::move(turns)};
  }

 private:
  std::vector<SpeechTurn> diarize(std::size_t i, const ChannelFile& file, std::uint32_t speakers) {
    check();
    auto samples = read_all(file);
    if (!samples) throw RunFailure{samples.error()};
    check();
    const auto started = async::Clock::global().now();
    auto turns = engines_.sorvel->diarize(std::move(*samples), speakers);
    if (!turns) {
      base::log::warn(kTarget, "sorvel_channel_diarization_failed",
                      {{"corvane.stt.provider.name", "sorvel"},
                       {"corvane.stt.model", model_id_},
                       {"channel.index", i},
                       {"speaker.count", speakers},
                       {"elapsed_ms", elapsed_ms(started)},
                       {"error.type", "local_diarization_failed"}});
    }
    check();
    return turns ? std::move(*turns) : std::vector<SpeechTurn>{};
  }

  std::expected<SorvelChannelResult, std::string> chunk_loop(std::size_t i, ChannelFile& file, ChunkStrategy strategy,
                                                             bool direct_mic) {
    auto source = open_chunks(strategy, file, engines_);
    if (!source) return std::unexpected(source.error());
    SorvelChannelResult channel;
    channel.duration = static_cast<double>(file.frames) / kRate;
    std::uint64_t succeeded = 0, failed = 0;
    for (std::uint64_t index = 0;; ++index) {
      if (context_.cancelled()) return std::unexpected(kLocalCancelledText);
      auto item = (*source)->next();
      if (!item) break;
      if (context_.cancelled()) return std::unexpected(kLocalCancelledText);
      if (!*item) return std::unexpected(item->error());
      const auto& chunk = **item;
      const double rms = chunk.rms();
      if (direct_mic && rms < kMinimumMicRms) {
        base::log::info(kTarget, "sorvel_direct_mic_chunk_skipped",
                        {{"corvane.stt.provider.name", "sorvel"},
                         {"corvane.stt.model", model_id_},
                         {"channel.index", i},
                         {"chunk.index", index},
                         {"audio.rms", rms},
                         {"audio.minimum_rms", kMinimumMicRms}});
        continue;
      }
      const auto started = async::Clock::global().now();
      base::log::info(kTarget, "sorvel_chunk_native_inference_start",
                      {{"corvane.stt.provider.name", "sorvel"},
                       {"corvane.stt.model", model_id_},
                       {"channel.index", i},
                       {"chunk.index", index},
                       {"chunk.sample_start", chunk.sample_start},
                       {"chunk.sample_end", chunk.sample_end},
                       {"chunk.sample_count", chunk.samples.size()},
                       {"chunk.duration_ms", chunk.duration_ms()}});
      auto transcript = transcribe_chunk(model_, chunk, *engines_.sorvel);
      if (!transcript) {
        if (context_.cancelled()) return std::unexpected(kLocalCancelledText);
        ++failed;
        base::log::warn(kTarget, "sorvel_chunk_native_inference_failed",
                        {{"corvane.stt.provider.name", "sorvel"},
                         {"corvane.stt.model", model_id_},
                         {"channel.index", i},
                         {"chunk.index", index},
                         {"elapsed_ms", elapsed_ms(started)},
                         {"error.type", "local_inference_failed"}});
        continue;
      }
      ++succeeded;
      append_chunk(channel, std::move(*transcript), chunk.sample_start);
    }
    if (succeeded == 0 && failed > 0)
      return std::unexpected("Sorvel failed to transcribe all " + std::to_string(failed) + " chunk(s) for channel " +
                             std::to_string(i) + ".");
    if (failed > 0)
      base::log::warn(kTarget, "sorvel_channel_completed_with_chunk_failures",
                      {{"corvane.stt.provider.name", "sorvel"},
                       {"corvane.stt.model", model_id_},
                       {"channel.index", i},
                       {"chunk.success_count", succeeded},
                       {"chunk.failed_count", failed}});
    return channel;
  }

  SorvelModel model_;
  std::string model_id_;
  ProgressReporter& context_;
  const OnDeviceEngines& engines_;
};

std::uint64_t duration_ms(const std::optional<audio_utils::Duration>& d) {
  if (!d) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  if (d->seconds > (kMax - d->nanoseconds / 1'000'000) / 1000) return kMax;
  return d->seconds * 1000 + d->nanoseconds / 1'000'000;
}

}  // namespace

ChunkStrategy chunk_strategy(SorvelModel model) {
  return model == SorvelModel::parakeet_streaming || model == SorvelModel::parakeet_batch ? ChunkStrategy::fixed
                                                                                            : ChunkStrategy::speech_aware;
}

audio_chunking::SpeechChunkingConfig sorvel_speech_chunking_config() {
  audio_chunking::SpeechChunkingConfig config;
  config.redemption_time = {0, 150'000'000};
  config.pre_speech_pad = {0, 150'000'000};
  config.min_speech_time = {0, 150'000'000};
  config.min_chunk_duration = {3, 0};
  config.target_chunk_duration = {20, 0};
  config.max_chunk_duration = {25, 0};
  config.positive_speech_threshold = 0.5f;
  config.negative_speech_threshold = 0.35f;
  config.max_negative_threshold = 0.8f;
  return config;
}

std::expected<std::vector<SorvelChannelResult>, std::string> sorvel_transcribe_file(
    SorvelModel model, const std::filesystem::path& path, const std::optional<std::string>& language,
    std::optional<std::uint32_t> speaker_count, ProgressReporter& context, const OnDeviceEngines& engines) {
  const std::string model_id(transcribe_sorvel::sorvel_model_id(model));
  SorvelRun run(model, context, engines);
  try {
    run.check();
    auto decoder = audio_utils::AudioDecoder::open_file(path);
    if (!decoder) return std::unexpected(decoder.error().to_string());
    const std::size_t source_channels = decoder->channel_count();
    const std::uint32_t source_rate = decoder->sample_rate();
    const auto duration = decoder->total_duration();
    base::log::info(kTarget, "sorvel_audio_file_loaded",
                    {{"corvane.stt.provider.name", "sorvel"},
                     {"corvane.stt.model", model_id},
                     {"corvane.stt.language", language.value_or("auto")},
                     {"audio.channel_count", source_channels},
                     {"audio.sample_rate_hz", source_rate},
                     {"audio.duration_ms", duration_ms(duration)},
                     {"audio.duration_known", duration.has_value()}});
    const auto started = async::Clock::global().now();
    auto files = decode_channel_files(std::move(*decoder), path, context, std::nullopt);
    if (!files) return std::unexpected(files.error());
    run.check();
    std::uint64_t resampled = 0, longest = 0;
    for (const auto& f : *files) {
      resampled += f.frames;
      longest = std::max(longest, f.frames);
    }
    base::log::info(kTarget, "sorvel_audio_resampled",
                    {{"corvane.stt.provider.name", "sorvel"},
                     {"corvane.stt.model", model_id},
                     {"elapsed_ms", elapsed_ms(started)},
                     {"audio.source_sample_rate_hz", source_rate},
                     {"audio.target_sample_rate_hz", kChannelFileRate},
                     {"audio.resampled_sample_count", resampled}});
    base::log::info(kTarget, "sorvel_channels_prepared",
                    {{"corvane.stt.provider.name", "sorvel"},
                     {"corvane.stt.model", model_id},
                     {"audio.source_channel_count", source_channels},
                     {"audio.transcribed_channel_count", files->size()}});

    const std::size_t n = files->size();
    bool diarize = false;
    std::uint64_t checked_frames = 0;
    if (n == 1 && speaker_count && *speaker_count >= 2) {
      diarize = true;
      checked_frames = (*files)[0].frames;
    } else if (n == 2 && speaker_count && *speaker_count >= 3) {
      diarize = true;
      checked_frames = (*files)[1].frames;
    }
    if (diarize && checked_frames > kLongestDiarizedSamples) {
      diarize = false;
      base::log::warn(kTarget, "sorvel_diarization_skipped_for_long_recording",
                      {{"corvane.stt.provider.name", "sorvel"},
                       {"corvane.stt.model", model_id},
                       {"audio.duration_seconds", static_cast<double>(longest) / kRate},
                       {"diarization.max_duration_seconds", std::uint64_t{600}}});
    }
    context.send(kFirstProgress);

    std::vector<std::expected<SorvelChannelResult, std::string>> outcomes;
    std::vector<std::vector<SpeechTurn>> turns;
    for (std::size_t i = 0; i < n; ++i) {
      std::optional<std::uint32_t> expected;
      if (diarize && n == 1) expected = *speaker_count;
      if (diarize && n == 2 && i == 1) expected = *speaker_count - 1;
      auto [outcome, channel_turns] = run.channel_step(i, n, (*files)[i], expected);
      (*files)[i].file = ChannelTempFile(std::filesystem::path{});  // chunked: the channel file goes
      run.check();
      outcomes.push_back(std::move(outcome));
      turns.push_back(std::move(channel_turns));
      context.send(std::min(kProgressCap, kFirstProgress + kProgressSpan * double(i + 1) / double(n)));
    }

    std::vector<SorvelChannelResult> results;
    std::size_t kept = 0, failures = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (outcomes[i]) {
        ++kept;
        results.push_back(std::move(*outcomes[i]));
      } else {
        ++failures;
        base::log::warn(kTarget, "sorvel_channel_transcription_failed",
                        {{"corvane.stt.provider.name", "sorvel"}, {"error.type", "channel_transcription_failed"}});
        SorvelChannelResult placeholder;
        placeholder.duration = kPlaceholderSeconds;
        results.push_back(std::move(placeholder));
      }
      results.back().turns = std::move(turns[i]);
    }
    if (kept == 0 && failures > 0)
      return std::unexpected("Sorvel failed to transcribe all " + std::to_string(failures) + " audio channel(s).");
    return results;
  } catch (const Cancelled&) {
    return std::unexpected(kLocalCancelledText);
  } catch (const RunFailure& failure) {
    return std::unexpected(failure.text);
  }
}

}  // namespace vaviroru2_core
