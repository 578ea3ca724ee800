#include <vaviroru2-core/local_diarization.hpp>

#include <vaviroru2-core/channel_files.hpp>

#include <algorithm>

namespace vaviroru2_core {
namespace {

constexpr double kProgressFloor = 0.95;

using pyannote_local::DiarizationError;

// The channel audio as the pipeline reads it.
class ChannelAudioReader : public pyannote_local::AudioSampleSource {
 public:
  explicit ChannelAudioReader(ChannelAudio audio) : audio_(std::move(audio)) {}
  std::expected<std::uint64_t, DiarizationError> total_samples() override { return channel_audio_len(audio_); }
  std::expected<void, DiarizationError> read_samples(std::uint64_t offset, std::span<float> out) override {
    auto read = read_channel_window(audio_, offset, out);
    if (!read) return std::unexpected(DiarizationError{DiarizationError::Kind::AudioRead, read.error()});
    return {};
  }

 private:
  ChannelAudio audio_;
};

class PipelineRunner : public DiarizationRunner {
 public:
  explicit PipelineRunner(pyannote_local::LocalDiarizationPipeline pipeline) : pipeline_(std::move(pipeline)) {}
  std::expected<pyannote_local::DiarizationResult, std::string> run(
      pyannote_local::AudioSampleSource& audio, const pyannote_local::DiarizationRunOptions& options) override {
    auto result = pipeline_.run(audio, options);
    if (!result) return std::unexpected(result.error().text());
    return std::move(*result);
  }

 private:
  pyannote_local::LocalDiarizationPipeline pipeline_;
};

struct Target {
  ChannelAudioSource source;
  const DiarizationChannelInput* input;
  std::optional<std::uint64_t> num_speakers, min_speakers, max_speakers;
};

std::optional<ChannelAudioSource> target_source(std::size_t files, std::size_t response_channels, std::size_t channel,
                                                bool shared_mic) {
  if (files == 2) {
    if (response_channels == 1 && channel == 0) return ChannelAudioSource::all_channels();
    if (response_channels == 2 && channel == 1) return ChannelAudioSource::channel(1);
    if (response_channels == 2 && channel == 0 && shared_mic) return ChannelAudioSource::channel(0);
    return std::nullopt;
  }
  if (files == 1 && response_channels == 1 && channel == 0) return ChannelAudioSource::channel(0);
  return std::nullopt;
}

std::uint64_t minus(std::uint32_t count, std::size_t index) { return index >= count ? 0 : count - index; }

// The speaker hints of a channel, or none when a count leaves it fewer than 2 speakers.
std::optional<Target> with_hints(Target target, const tessarin_interface::ListenParams& params) {
  const std::size_t c = target.input->channel_index;
  if (params.num_speakers) {
    const auto h = minus(*params.num_speakers, c);
    if (h < 2) return std::nullopt;
    target.num_speakers = h;
  }
  if (params.max_speakers) {
    const auto h = minus(*params.max_speakers, c);
    if (h < 2) return std::nullopt;
    target.max_speakers = h;
  }
  if (params.min_speakers) {
    const auto h = minus(*params.min_speakers, c);
    if (h > 1) target.min_speakers = h;
  }
  return target;
}

}  // namespace

bool is_local_batch_run(BatchProvider provider, std::string_view base_url) {
  if (provider == BatchProvider::whispercpp || provider == BatchProvider::sorvel || provider == BatchProvider::applespeech)
    return true;
  std::string_view rest = base_url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  std::string_view authority = rest.substr(0, std::min(rest.size(), rest.find_first_of("#/?")));
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    const auto port = authority.substr(colon + 1);
    if (std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      authority = authority.substr(0, colon);
  }
  return authority == "localhost" || authority == "127.0.0.1" || authority == "0.0.0.0" || authority == "[::1]";
}

pyannote_local::LocalDiarizationConfig local_diarization_config() {
  pyannote_local::LocalDiarizationConfig config;
  config.max_windows = 1800;
  config.window_step_seconds = 2.0f;
  config.clean_speech_min_seconds = 1.0f;
  config.speech_min_seconds = 0.3f;
  config.clustering_threshold = 0.7045f;
  config.min_cluster_seconds = 12.0f;
  config.min_turn_seconds = 0.0f;
  config.turn_merge_gap_seconds = 0.0f;
  config.identification_threshold = 0.62f;
  return config;
}

DiarizationLoader embedded_diarization_loader() {
  return [](const pyannote_local::LocalDiarizationConfig& config)
             -> std::expected<std::unique_ptr<DiarizationRunner>, std::string> {
    auto pipeline = pyannote_local::local_diarization_pipeline_new(config);
    if (!pipeline) return std::unexpected(pipeline.error().text());
    return pipeline_runner(std::move(*pipeline));
  };
}

std::unique_ptr<DiarizationRunner> pipeline_runner(pyannote_local::LocalDiarizationPipeline pipeline) {
  return std::make_unique<PipelineRunner>(std::move(pipeline));
}

std::expected<std::vector<ChannelDiarization>, std::string> run_local_diarization(
    const LocalDiarizationRequest& request, ProgressReporter& reporter, const DiarizationLoader& load) {
  reporter.send(kProgressFloor);
  auto files = decode_channel_files(request.audio_path, reporter);
  if (!files) return std::unexpected(files.error());

  std::vector<Target> targets;
  for (const auto& input : request.channels) {
    auto source = target_source(files->size(), request.response_channels, input.channel_index, request.shared_mic);
    if (!source) continue;
    if (auto target = with_hints({*source, &input, {}, {}, {}}, request.params)) targets.push_back(*target);
  }
  if (targets.empty()) return std::vector<ChannelDiarization>{};

  reporter.send(kProgressFloor);
  auto runner = load(local_diarization_config());
  if (!runner) return std::unexpected(runner.error());

  std::vector<pyannote_local::KnownSpeakerVector> known;
  for (const auto& profile : request.known_speakers) known.push_back({profile.name, profile.embedding});

  std::vector<ChannelDiarization> results;
  const double count = static_cast<double>(targets.size());
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const auto& target = targets[k];
    auto audio = open_channel_audio(*files, target.source);
    if (!audio) return std::unexpected(audio.error());
    ChannelAudioReader reader(std::move(*audio));
    pyannote_local::DiarizationRunOptions options;
    options.num_speakers = target.num_speakers;
    options.min_speakers = target.min_speakers;
    options.max_speakers = target.max_speakers;
    options.known_speakers = known;
    options.cancel_check = [&reporter] { return reporter.cancelled(); };
    options.progress = [&reporter, k, count](float fraction) {
      const double p = kProgressFloor + ((static_cast<double>(k) + fraction) / count) * (1.0 - kProgressFloor);
      reporter.send_if_due(std::clamp(p, kProgressFloor, 1.0));
    };
    auto diarized = (*runner)->run(reader, options);
    if (!diarized) return std::unexpected(diarized.error());
    if (diarized->turns.empty()) continue;

    ChannelDiarization channel;
    for (const auto& spans : target.input->word_spans)
      channel.speaker_labels.push_back(pyannote_local::speaker_for_spans(spans, diarized->turns));
    channel.channel_index = target.input->channel_index;
    channel.speakers = diarized->speakers.size();
    channel.identified = static_cast<std::uint64_t>(std::count_if(
        diarized->speakers.begin(), diarized->speakers.end(), [](const auto& s) { return s.identified.has_value(); }));
    channel.shared_mic = request.shared_mic && channel.channel_index == 0 && request.response_channels == 2;
    results.push_back(std::move(channel));
  }
  return results;
}

DiarizationSummary apply_local_diarization(tessarin_interface::BatchResponse& response,
                                           std::span<const ChannelDiarization> results) {
  DiarizationSummary summary;
  auto& channels = response.results.channels;
  for (const auto& d : results) {
    if (d.channel_index >= channels.size()) continue;
    const bool mark = d.shared_mic && d.speakers >= 2;
    auto& alternatives = channels[d.channel_index].alternatives;
    for (std::size_t i = 0; i < std::min(alternatives.size(), d.speaker_labels.size()); ++i) {
      auto& words = alternatives[i].words;
      const auto& labels = d.speaker_labels[i];
      for (std::size_t j = 0; j < std::min(words.size(), labels.size()); ++j) {
        words[j].speaker = labels[j];
        if (mark) words[j].channel = 2;
      }
    }
    summary.channel_speakers.emplace_back(d.channel_index, d.speakers);
    summary.identified += d.identified;
    summary.shared_mic = summary.shared_mic || mark;
  }
  if (response.metadata.is_object()) {
    auto pairs = nlohmann::json::array();
    for (const auto& [index, speakers] : summary.channel_speakers) pairs.push_back({index, speakers});
    response.metadata["diarization"] = {{"provider", "pyannote-local"},
                                        {"channel_speakers", std::move(pairs)},
                                        {"identified", summary.identified},
                                        {"shared_mic", summary.shared_mic}};
  }
  return summary;
}

}  // namespace vaviroru2_core
