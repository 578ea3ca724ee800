#include <vaviroru2-core/consolidation.hpp>

#include <base/panic.hpp>
#include <embedding/spans.hpp>
#include <embedding/vector.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vaviroru2_core {
namespace {

constexpr double kProgressFloor = 0.95;
constexpr std::uint64_t kSamplesPerMs = 16;

class ModelEmbedder : public WindowEmbedder {
 public:
  explicit ModelEmbedder(embedding::SpeakerEmbedder embedder) : embedder_(std::move(embedder)) {}
  std::expected<std::optional<std::vector<float>>, std::string> compute(std::span<const float> samples) override {
    auto embedded = embedding::embedding_compute(embedder_, samples);
    if (!embedded) return std::unexpected(embedded.error().text());
    return std::move(*embedded);
  }

 private:
  embedding::SpeakerEmbedder embedder_;
};

// Seconds to whole milliseconds, truncated; NaN is 0 and values beyond the range saturate.
std::int64_t to_ms(double seconds) {
  const double ms = seconds * 1000.0;
  if (std::isnan(ms)) return 0;
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::uint64_t to_sample(std::int64_t ms) {
  const auto positive = static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0));
  if (positive > std::numeric_limits<std::uint64_t>::max() / kSamplesPerMs) return std::numeric_limits<std::uint64_t>::max();
  return positive * kSamplesPerMs;
}

struct LabelGroup {
  std::uint64_t label = 0;
  std::vector<double> times;
  std::vector<float> sum;
  float weight = 0;
};

std::expected<std::vector<LabelGroup>, std::string> embed_label_groups(const ConsolidationChannel& channel,
                                                                       ChannelAudio& audio, WindowEmbedder& embedder) {
  std::vector<LabelGroup> groups;
  std::vector<embedding::SpeakerInterval> intervals;
  for (const auto& alternative : channel.word_timings) {
    for (const auto& word : alternative) {
      if (!word.speaker) continue;
      auto group = std::find_if(groups.begin(), groups.end(), [&](const LabelGroup& g) { return g.label == *word.speaker; });
      if (group == groups.end()) group = groups.insert(groups.end(), LabelGroup{*word.speaker, {}, {}, 0});
      group->times.push_back(word.start);
      intervals.push_back({{0, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                   *word.speaker, std::numeric_limits<std::int64_t>::max()))},
                           to_ms(word.start), to_ms(word.end)});
    }
  }
  const auto spans = embedding::select_speaker_spans(intervals);
  std::vector<float> window;
  for (const auto& span : spans) {
    if (!span.speaker.speaker_index) continue;
    const auto label = static_cast<std::uint64_t>(*span.speaker.speaker_index);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const LabelGroup& g) { return g.label == label; });
    if (group == groups.end()) continue;
    const auto start = to_sample(span.start_ms), end = to_sample(span.end_ms);
    if (end <= start) continue;
    window.assign(static_cast<std::size_t>(end - start), 0.0f);
    if (auto read = read_channel_window(audio, start, window); !read) return std::unexpected(read.error());
    auto embedded = embedder.compute(window);
    if (!embedded) return std::unexpected(embedded.error());
    if (!*embedded) continue;
    const auto unit = embedding::l2_normalize(**embedded);
    const float w = static_cast<float>(span.end_ms - span.start_ms) / 1000.0f;
    if (group->sum.empty()) group->sum.assign(unit.size(), 0.0f);
    for (std::size_t i = 0; i < std::min(unit.size(), group->sum.size()); ++i) group->sum[i] += unit[i] * w;
    group->weight += w;
  }
  return groups;
}

// Clusters without a centroid join the anchor whose words lie nearest to theirs most often (the last
// of equal counts).
std::vector<SpeakerCluster> attach_orphans(std::vector<SpeakerCluster> clusters) {
  std::vector<SpeakerCluster> anchors, orphans;
  for (auto& c : clusters) (c.centroid ? anchors : orphans).push_back(std::move(c));
  for (auto& orphan : orphans) {
    std::vector<std::uint64_t> votes(anchors.size(), 0);
    for (double t : orphan.times) {
      std::optional<std::size_t> nearest;
      double nearest_distance = 0;
      for (std::size_t a = 0; a < anchors.size(); ++a) {
        if (anchors[a].times.empty()) continue;
        double d = std::numeric_limits<double>::infinity();
        for (double at : anchors[a].times) d = std::min(d, std::fabs(t - at));
        if (!nearest || d < nearest_distance) {
          nearest = a;
          nearest_distance = d;
        }
      }
      if (nearest) ++votes[*nearest];
    }
    std::size_t winner = 0;
    for (std::size_t a = 0; a < anchors.size(); ++a)
      if (votes[a] >= votes[winner]) winner = a;
    merge_speaker_clusters(anchors[winner], std::move(orphan));
  }
  return anchors;
}

void reduce_to(std::vector<SpeakerCluster>& clusters, std::uint32_t max_speakers) {
  if (std::none_of(clusters.begin(), clusters.end(), [](const SpeakerCluster& c) { return c.centroid.has_value(); }))
    return;
  clusters = attach_orphans(std::move(clusters));
  const std::size_t limit = max_speakers == 0 ? 1 : max_speakers;
  while (clusters.size() > limit) {
    std::optional<std::pair<std::size_t, std::size_t>> best;
    float best_similarity = 0;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      for (std::size_t j = i + 1; j < clusters.size(); ++j) {
        const auto &a = clusters[i], &b = clusters[j];
        if (!a.centroid || !b.centroid) continue;
        if (a.name && b.name && *a.name != *b.name) continue;
        const auto similarity = embedding::cosine_similarity(*a.centroid, *b.centroid);
        if (!similarity) continue;
        if (!best || *similarity > best_similarity) {
          best = {i, j};
          best_similarity = *similarity;
        }
      }
    }
    if (!best) return;
    auto merged = std::move(clusters[best->second]);
    clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(best->second));
    merge_speaker_clusters(clusters[best->first], std::move(merged));
  }
}

ConsolidatedChannel consolidate_channel(const ConsolidationChannel& channel, std::vector<LabelGroup> groups,
                                        std::span<const embedding::SpeakerProfile> profiles) {
  std::vector<SpeakerCluster> clusters;
  for (auto& g : groups) {
    SpeakerCluster c;
    c.labels = {g.label};
    c.times = g.times;
    if (g.weight > 0) {
      c.centroid = embedding::l2_normalize(g.sum);
      c.weight = g.weight;
    }
    clusters.push_back(std::move(c));
  }
  std::uint64_t identified = 0;
  if (!profiles.empty()) {
    std::vector<SpeakerCluster> named;
    for (auto& c : clusters) {
      if (c.centroid) {
        if (auto name = embedding::pick_best_speaker_match(*c.centroid, profiles)) c.name = std::string(*name);
      }
      auto same = c.name ? std::find_if(named.begin(), named.end(), [&](const SpeakerCluster& n) { return n.name == c.name; })
                         : named.end();
      if (same != named.end()) merge_speaker_clusters(*same, std::move(c));
      else named.push_back(std::move(c));
    }
    clusters = std::move(named);
    identified = static_cast<std::uint64_t>(
        std::count_if(clusters.begin(), clusters.end(), [](const SpeakerCluster& c) { return c.name.has_value(); }));
  }
  if (channel.max_speakers && clusters.size() > *channel.max_speakers) reduce_to(clusters, *channel.max_speakers);

  ConsolidatedChannel out;
  out.channel_index = channel.channel_index;
  out.identified = identified;
  out.shared_mic_candidate = channel.shared_mic_candidate;
  std::vector<std::optional<std::uint64_t>> cluster_numbers(clusters.size());
  std::uint64_t next = 0;
  for (const auto& g : groups) {
    auto cluster = std::find_if(clusters.begin(), clusters.end(), [&](const SpeakerCluster& c) {
      return std::find(c.labels.begin(), c.labels.end(), g.label) != c.labels.end();
    });
    if (cluster == clusters.end()) base::panic("every label belongs to a cluster");
    auto& number = cluster_numbers[static_cast<std::size_t>(cluster - clusters.begin())];
    if (!number) number = next++;
    out.speaker_map.emplace_back(g.label, *number);
  }
  return out;
}

}  // namespace

void merge_speaker_clusters(SpeakerCluster& a, SpeakerCluster b) {
  a.labels.insert(a.labels.end(), b.labels.begin(), b.labels.end());
  a.times.insert(a.times.end(), b.times.begin(), b.times.end());
  if (!a.name) a.name = std::move(b.name);
  if (!b.centroid) return;
  if (!a.centroid) {
    a.centroid = std::move(b.centroid);
    a.weight = b.weight;
    return;
  }
  const float total = a.weight + b.weight;
  if (total > 0) {
    auto& ca = *a.centroid;
    const auto& cb = *b.centroid;
    std::vector<float> mixed(std::min(ca.size(), cb.size()));
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = (ca[i] * a.weight + cb[i] * b.weight) / total;
    a.centroid = embedding::l2_normalize(mixed);
  }
  a.weight = total;
}

std::vector<std::vector<WordTiming>> channel_word_timings(const tessarin_interface::BatchChannel& channel) {
  std::vector<std::vector<WordTiming>> out;
  for (const auto& alternative : channel.alternatives) {
    auto& words = out.emplace_back();
    for (const auto& w : alternative.words) words.push_back({w.start, w.end, w.speaker});
  }
  return out;
}

std::vector<std::uint64_t> channel_speaker_labels(const tessarin_interface::BatchChannel& channel) {
  std::vector<std::uint64_t> labels;
  for (const auto& alternative : channel.alternatives)
    for (const auto& w : alternative.words)
      if (w.speaker && std::find(labels.begin(), labels.end(), *w.speaker) == labels.end()) labels.push_back(*w.speaker);
  return labels;
}

std::unique_ptr<WindowEmbedder> embedder_runner(embedding::SpeakerEmbedder embedder) {
  return std::make_unique<ModelEmbedder>(std::move(embedder));
}

EmbedderLoader embedded_embedder_loader() {
  return []() -> std::expected<std::unique_ptr<WindowEmbedder>, std::string> {
    auto embedder = embedding::embedding_model_load();
    if (!embedder) return std::unexpected(embedder.error().text());
    return embedder_runner(std::move(*embedder));
  };
}

std::expected<std::vector<ConsolidatedChannel>, std::string> consolidate_speakers(
    const std::filesystem::path& audio_path, std::span<const ConsolidationChannel> channels,
    std::span<const embedding::SpeakerProfile> profiles, ProgressReporter& reporter, const EmbedderLoader& load) {
  reporter.send(kProgressFloor);
  auto files = decode_channel_files(audio_path, reporter);
  if (!files) return std::unexpected(files.error());
  reporter.send(kProgressFloor);
  auto embedder = load();
  if (!embedder) return std::unexpected(embedder.error());

  std::vector<ConsolidatedChannel> results;
  std::size_t started = 0;
  for (const auto& channel : channels) {
    if (reporter.cancelled()) return std::unexpected("cancelled");
    auto audio = open_channel_audio(*files, channel.audio_source);
    if (!audio) return std::unexpected(audio.error());
    ++started;
    auto groups = embed_label_groups(channel, *audio, **embedder);
    if (!groups) return std::unexpected(groups.error());
    const double progress =
        static_cast<double>(started) * (1.0 - kProgressFloor) / static_cast<double>(channels.size()) + kProgressFloor;
    reporter.send_if_due(std::clamp(progress, kProgressFloor, 1.0));
    results.push_back(consolidate_channel(channel, std::move(*groups), profiles));
  }
  return results;
}

}  // namespace vaviroru2_core
