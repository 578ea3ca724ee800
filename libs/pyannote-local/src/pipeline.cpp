#include <pyannote-local/pipeline.hpp>

#include <algorithm>
#include <cmath>

#include <onnx/models.hpp>
#include <pyannote-local/clustering.hpp>
#include <pyannote-local/identify.hpp>
#include <pyannote-local/turns.hpp>

namespace pyannote_local {
namespace {

constexpr FrameSpeakers kPowerset[7] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};

std::unexpected<DiarizationError> fail(DiarizationError::Kind kind, std::string detail = {}) {
  return std::unexpected(DiarizationError{kind, std::move(detail)});
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

std::string DiarizationError::text() const {
  switch (kind) {
    case Kind::EmptyOutput: return "empty row in outputs";
    case Kind::WrongWindowLength:
      return "segmentation window must hold " + std::to_string(kWindowSamples) + " samples, got " +
             std::to_string(actual_length);
    case Kind::Cancelled: return "diarization cancelled";
    case Kind::AudioRead: return "audio read failed: " + detail;
    default: return detail;
  }
}

std::uint64_t frames_of_seconds(float seconds) {
  const float frames = std::round(std::max(seconds, 0.0f) * 16000.0f / 270.0f);
  if (!(frames >= 1.0f)) return 1;  // also NaN
  if (frames >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<std::uint64_t>(frames);
}

WindowPlan plan_windows(std::uint64_t n, const LocalDiarizationConfig& config) {
  WindowPlan plan;
  if (n == 0) return plan;
  const std::uint64_t configured = static_cast<std::uint64_t>(std::round(std::max(config.window_step_seconds, 0.0f) * 16000.0f / 270.0f));
  const std::uint64_t cap = n > kWindowSamples
                                ? ceil_div(n - kWindowSamples, (std::max<std::uint64_t>(config.max_windows, 2) - 1) * kFrameStep)
                                : 0;
  plan.step_frames = std::min<std::uint64_t>(std::max({configured, cap, std::uint64_t{1}}), kFramesPerWindow);
  plan.step_samples = kFrameStep * plan.step_frames;
  plan.windows = n <= kWindowSamples ? 1 : ceil_div(n - kWindowSamples, plan.step_samples) + 1;
  return plan;
}

std::expected<LocalDiarizationPipeline, DiarizationError> local_diarization_pipeline_new(
    const LocalDiarizationConfig& config, std::span<const std::byte> segmentation_model, embedding::SpeakerEmbedder embedder) {
  auto session = onnx::build_cpu_session(segmentation_model);
  if (!session) return fail(DiarizationError::Kind::ModelLoad, session.error().text());
  return LocalDiarizationPipeline(std::move(*session), std::move(embedder), config);
}

std::expected<LocalDiarizationPipeline, DiarizationError> local_diarization_pipeline_new(const LocalDiarizationConfig& config) {
  auto bytes = onnx::embedded_model(onnx::Model::SpeakerSegmentation);
  if (!bytes) return fail(DiarizationError::Kind::ModelLoad, bytes.error().text());
  auto session = onnx::build_cpu_session(*bytes);
  if (!session) return fail(DiarizationError::Kind::ModelLoad, session.error().text());
  auto embedder = embedding::embedding_model_load();
  if (!embedder) return fail(DiarizationError::Kind::Embedding, embedder.error().text());
  return LocalDiarizationPipeline(std::move(*session), std::move(*embedder), config);
}

std::expected<std::vector<FrameSpeakers>, DiarizationError> LocalDiarizationPipeline::segment_window(
    std::span<const float> samples) {
  if (samples.size() != kWindowSamples) {
    DiarizationError e{DiarizationError::Kind::WrongWindowLength, {}};
    e.actual_length = samples.size();
    return std::unexpected(e);
  }
  const std::vector<onnx::Input> inputs{{{1, 1, static_cast<std::int64_t>(kWindowSamples)}, samples}};
  auto out = segmentation_.run(inputs);
  if (!out) return fail(DiarizationError::Kind::Runtime, out.error().message);
  if (out->tensors.empty()) return fail(DiarizationError::Kind::EmptyOutput);
  const auto& logits = out->tensors[0];
  const std::size_t row = logits.shape.empty() ? logits.values.size() : static_cast<std::size_t>(logits.shape.back());
  if (row == 0) return fail(DiarizationError::Kind::EmptyOutput);
  std::vector<FrameSpeakers> frames;
  for (std::size_t start = 0; start + row <= logits.values.size(); start += row) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < row; ++c) {
      if (!total_order_less(logits.values[start + c], logits.values[start + best])) best = c;
    }
    frames.push_back(kPowerset[std::min<std::size_t>(best, 6)]);
  }
  return frames;
}

std::expected<DiarizationResult, DiarizationError> LocalDiarizationPipeline::run(AudioSampleSource& source,
                                                                                const DiarizationRunOptions& options) {
  auto total = source.total_samples();
  if (!total) return std::unexpected(total.error());
  const std::uint64_t n = *total;
  if (n == 0) return DiarizationResult{};
  const WindowPlan plan = plan_windows(n, config_);
  const std::uint64_t speech_frames = frames_of_seconds(config_.speech_min_seconds);
  const std::uint64_t clean_frames = frames_of_seconds(config_.clean_speech_min_seconds);

  std::vector<float> window(kWindowSamples), mask(kWindowSamples);
  std::vector<std::vector<FrameSpeakers>> kept_frames;
  std::vector<WindowEmbedding> embeddings;
  for (std::uint64_t w = 0; w < plan.windows; ++w) {
    if (options.cancel_check && options.cancel_check()) return fail(DiarizationError::Kind::Cancelled);
    const std::uint64_t offset = w * plan.step_samples;
    if (auto read = source.read_samples(offset, window); !read) return std::unexpected(read.error());
    auto frames = segment_window(window);
    if (!frames) return std::unexpected(frames.error());

    const std::uint64_t remaining = std::min(n - std::min(n, offset), kWindowSamples);
    const std::uint64_t valid = std::min<std::uint64_t>(
        frames->size(), remaining < kFrameOffset ? 0 : (remaining - kFrameOffset) / kFrameStep);
    for (std::uint8_t s = 0; s < 3; ++s) {
      std::uint64_t active = 0, solo = 0;
      for (std::uint64_t k = 0; k < valid; ++k) {
        const auto& f = (*frames)[k];
        active += f[s];
        solo += f[s] && f[0] + f[1] + f[2] == 1;
      }
      if (active < speech_frames) continue;
      const bool clean = solo >= clean_frames;
      std::fill(mask.begin(), mask.end(), 0.0f);
      for (std::uint64_t k = 0; k < valid; ++k) {
        const auto& f = (*frames)[k];
        if (!(clean ? f[s] && f[0] + f[1] + f[2] == 1 : f[s] == 1)) continue;
        const std::uint64_t from = k == 0 ? 0 : kFrameStep * k + kFrameOffset;
        const std::uint64_t to = std::min(kFrameStep * k + kFrameSpan, kWindowSamples);
        std::fill(mask.begin() + from, mask.begin() + to, 1.0f);
      }
      auto vector = embedder_.compute_masked(window, mask);
      if (!vector) return fail(DiarizationError::Kind::Embedding, vector.error().text());
      if (!*vector) continue;
      embeddings.push_back({std::move(**vector), w, s, clean});
    }
    frames->resize(valid);
    kept_frames.push_back(std::move(*frames));
    if (options.progress) options.progress(static_cast<float>(w + 1) / static_cast<float>(plan.windows));
  }
  if (embeddings.empty()) return DiarizationResult{};

  const auto bounds = speaker_bounds(options.num_speakers, options.min_speakers, options.max_speakers);
  auto clusters = cluster_window_embeddings(embeddings, config_.clustering_threshold, config_.min_cluster_seconds,
                                            plan.step_samples, bounds);
  std::vector<std::vector<float>> vectors;
  for (const auto& e : embeddings) vectors.push_back(e.embedding);
  auto identities = identify_clusters(clusters.labels, clusters.centroids, vectors, options.known_speakers,
                                      options.num_speakers, options.min_speakers, config_.identification_threshold);
  std::vector<DiarizedSpeaker> speakers;
  for (std::size_t c = 0; c < clusters.centroids.size(); ++c)
    speakers.push_back({clusters.centroids[c], c < identities.size() ? identities[c] : std::nullopt, c});
  return build_diarized_turns(n, plan.step_samples, kept_frames, embeddings, clusters.labels, std::move(speakers),
                              config_.min_turn_seconds, config_.turn_merge_gap_seconds);
}

}  // namespace pyannote_local
