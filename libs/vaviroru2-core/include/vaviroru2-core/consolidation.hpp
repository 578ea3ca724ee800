#pragma once
// Speaker consolidation of a cloud transcript: per channel, one voice embedding per provider label from
// clean stretches of its speech, known people recognised among them, labels of one person joined, the
// labels reduced to the allowed number of speakers, and a renumbering returned. Words are never changed
// here; consolidation_results.hpp writes the renumbering into the transcript.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <embedding/assignment.hpp>
#include <embedding/embedder.hpp>
#include <tessarin-interface/batch.hpp>
#include <vaviroru2-core/channel_files.hpp>
#include <vaviroru2-core/progress.hpp>

namespace vaviroru2_core {

struct WordTiming {
  double start = 0, end = 0;  // seconds
  std::optional<std::uint64_t> speaker;
  friend bool operator==(const WordTiming&, const WordTiming&) = default;
};

struct ConsolidationChannel {
  ChannelAudioSource audio_source;
  std::optional<std::uint32_t> max_speakers;
  std::vector<std::vector<WordTiming>> word_timings;  // per alternative
  std::size_t channel_index = 0;
  bool shared_mic_candidate = false;
};

struct ConsolidatedChannel {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> speaker_map;  // (provider label, new number), labels in first order
  std::size_t channel_index = 0;
  std::uint64_t identified = 0;
  bool shared_mic_candidate = false;
};

struct SpeakerCluster {
  std::vector<std::uint64_t> labels;
  std::vector<double> times;             // word start times
  std::optional<std::vector<float>> centroid;  // unit length when present
  std::optional<std::string> name;
  float weight = 0;  // seconds of speech behind the centroid
};

// B into A: labels and times appended, A's missing name and centroid taken from B, two centroids
// averaged by weight and normalised.
void merge_speaker_clusters(SpeakerCluster& a, SpeakerCluster b);

// Per alternative, every word's times and label.
std::vector<std::vector<WordTiming>> channel_word_timings(const tessarin_interface::BatchChannel& channel);
// The distinct labels of a channel in order of first appearance.
std::vector<std::uint64_t> channel_speaker_labels(const tessarin_interface::BatchChannel& channel);

// The speaker-embedding model as consolidation uses it; the app's is libs/embedding's embedded model.
class WindowEmbedder {
 public:
  virtual ~WindowEmbedder() = default;
  // None when the window gives the model nothing to embed.
  virtual std::expected<std::optional<std::vector<float>>, std::string> compute(std::span<const float> samples) = 0;
};
using EmbedderLoader = std::function<std::expected<std::unique_ptr<WindowEmbedder>, std::string>()>;
std::unique_ptr<WindowEmbedder> embedder_runner(embedding::SpeakerEmbedder embedder);
EmbedderLoader embedded_embedder_loader();

// The blocking job. Any error ("cancelled" before a channel, the channel files', the model's, a
// reader's) ends it without a result.
std::expected<std::vector<ConsolidatedChannel>, std::string> consolidate_speakers(
    const std::filesystem::path& audio_path, std::span<const ConsolidationChannel> channels,
    std::span<const embedding::SpeakerProfile> profiles, ProgressReporter& reporter, const EmbedderLoader& load);

}  // namespace vaviroru2_core
