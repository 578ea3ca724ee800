#pragma once
// Speakers for a transcript from a local engine or server: the channels whose words carry no speaker are
// diarized on the device (libs/pyannote-local) from the recording's channel files, and the labels and a
// "diarization" summary are written into the response.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <embedding/assignment.hpp>
#include <pyannote-local/pipeline.hpp>
#include <pyannote-local/turns.hpp>
#include <tessarin-interface/batch.hpp>
#include <tessarin-interface/listen_params.hpp>
#include <vaviroru2-core/progress.hpp>
#include <vaviroru2-core/run_records.hpp>

namespace vaviroru2_core {

// Provider whispercpp, sorvel or applespeech, or a base URL whose host (port cut, compared byte for
// byte, user information kept) is "localhost", "127.0.0.1", "0.0.0.0" or "[::1]".
bool is_local_batch_run(BatchProvider provider, std::string_view base_url);

// One channel the run selected: per alternative, its words' (start, end) in seconds.
struct DiarizationChannelInput {
  std::vector<std::vector<pyannote_local::TimeSpan>> word_spans;
  std::size_t channel_index = 0;
};

// One diarized channel: per alternative, a label per word.
struct ChannelDiarization {
  std::vector<std::vector<std::optional<std::uint64_t>>> speaker_labels;
  std::size_t channel_index = 0;
  std::uint64_t speakers = 0;
  std::uint64_t identified = 0;
  bool shared_mic = false;
};

struct DiarizationSummary {
  std::vector<std::pair<std::size_t, std::uint64_t>> channel_speakers;  // (channel index, speakers)
  std::uint64_t identified = 0;
  bool shared_mic = false;
};

// The settings the job runs the pipeline with.
pyannote_local::LocalDiarizationConfig local_diarization_config();

// The pipeline as the job uses it; the app's is libs/pyannote-local's on the embedded models.
class DiarizationRunner {
 public:
  virtual ~DiarizationRunner() = default;
  virtual std::expected<pyannote_local::DiarizationResult, std::string> run(
      pyannote_local::AudioSampleSource& audio, const pyannote_local::DiarizationRunOptions& options) = 0;
};
using DiarizationLoader =
    std::function<std::expected<std::unique_ptr<DiarizationRunner>, std::string>(const pyannote_local::LocalDiarizationConfig&)>;
// A built libs/pyannote-local pipeline as a runner.
std::unique_ptr<DiarizationRunner> pipeline_runner(pyannote_local::LocalDiarizationPipeline pipeline);
// Loads libs/pyannote-local's pipeline on the embedded models.
DiarizationLoader embedded_diarization_loader();

struct LocalDiarizationRequest {
  std::filesystem::path audio_path;
  tessarin_interface::ListenParams params;  // only the speaker counts are read
  std::vector<DiarizationChannelInput> channels;
  std::vector<embedding::SpeakerProfile> known_speakers;
  std::size_t response_channels = 0;
  bool shared_mic = false;
};

// The blocking job: progress 0.95, channel files, the targets (by the files' and the response's channel
// counts and the speaker hints), one pipeline for all targets, labels by overlap. Any error (the
// decoder's, a channel file's, the pipeline's, "diarization cancelled") ends the job without a result.
std::expected<std::vector<ChannelDiarization>, std::string> run_local_diarization(
    const LocalDiarizationRequest& request, ProgressReporter& reporter, const DiarizationLoader& load);

// Writes the labels (and channel 2 on a shared microphone's words when it found at least 2 speakers)
// and, into object metadata, "diarization" {"provider": "pyannote-local", "channel_speakers",
// "identified", "shared_mic"}. Results for channels the response lacks are skipped.
DiarizationSummary apply_local_diarization(tessarin_interface::BatchResponse& response,
                                           std::span<const ChannelDiarization> results);

}  // namespace vaviroru2_core
