#pragma once
// On-device diarization of a 16 kHz mono recording: 10 s windows segmented into three local speaker
// slots, each active slot embedded from its (solo, when long enough) speech, the embeddings clustered,
// clusters named after known speakers, and the window activity turned into turns. Runs on the calling
// thread; one run at a time per pipeline.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <embedding/embedder.hpp>
#include <onnx/session.hpp>
#include <pyannote-local/types.hpp>

namespace pyannote_local {

struct LocalDiarizationConfig {
  std::uint64_t max_windows = 1800;
  float window_step_seconds = 2.0f;
  float clean_speech_min_seconds = 1.0f;
  float speech_min_seconds = 0.3f;
  float clustering_threshold = 0.7045f;
  float min_cluster_seconds = 12.0f;
  float min_turn_seconds = 0.0f;
  float turn_merge_gap_seconds = 0.0f;
  float identification_threshold = 0.62f;
};

struct DiarizationError {
  enum class Kind { ModelLoad, Runtime, ArrayShape, Embedding, EmptyOutput, WrongWindowLength, Cancelled, AudioRead };
  Kind kind;
  std::string detail;  // the wrapped text
  std::uint64_t actual_length = 0;
  std::string text() const;
};

// The audio a run reads; read_samples fills `out` from `offset`, with zeros past the end.
class AudioSampleSource {
 public:
  virtual ~AudioSampleSource() = default;
  virtual std::expected<std::uint64_t, DiarizationError> total_samples() = 0;
  virtual std::expected<void, DiarizationError> read_samples(std::uint64_t offset, std::span<float> out) = 0;
};

struct DiarizationRunOptions {
  std::optional<std::uint64_t> num_speakers, min_speakers, max_speakers;
  std::vector<KnownSpeakerVector> known_speakers;
  std::function<bool()> cancel_check;
  std::function<void(float)> progress;
};

// How a run covers a recording: step (a multiple of 270 samples, widened so that at most max_windows
// windows are needed, at most 589 frames) and window count.
struct WindowPlan {
  std::uint64_t step_frames = 0;
  std::uint64_t step_samples = 0;
  std::uint64_t windows = 0;
};
WindowPlan plan_windows(std::uint64_t total_samples, const LocalDiarizationConfig& config);
// max(round(max(seconds, 0) x 16000 / 270), 1), in single precision, halves away from zero.
std::uint64_t frames_of_seconds(float seconds);

class LocalDiarizationPipeline {
 public:
  LocalDiarizationPipeline(onnx::ModelSession segmentation, embedding::SpeakerEmbedder embedder,
                           LocalDiarizationConfig config)
      : segmentation_(std::move(segmentation)), embedder_(std::move(embedder)), config_(config) {}

  std::expected<DiarizationResult, DiarizationError> run(AudioSampleSource& source, const DiarizationRunOptions& options);
  // The frames of one 160000-sample window.
  std::expected<std::vector<FrameSpeakers>, DiarizationError> segment_window(std::span<const float> samples);

 private:
  onnx::ModelSession segmentation_;
  embedding::SpeakerEmbedder embedder_;
  LocalDiarizationConfig config_;
};

// With the embedded segmentation and embedding models.
std::expected<LocalDiarizationPipeline, DiarizationError> local_diarization_pipeline_new(const LocalDiarizationConfig& config);
// With other segmentation model bytes and an embedder already built.
std::expected<LocalDiarizationPipeline, DiarizationError> local_diarization_pipeline_new(
    const LocalDiarizationConfig& config, std::span<const std::byte> segmentation_model, embedding::SpeakerEmbedder embedder);

inline std::expected<DiarizationResult, DiarizationError> local_diarization_run(LocalDiarizationPipeline& pipeline,
                                                                               AudioSampleSource& source,
                                                                               const DiarizationRunOptions& options) {
  return pipeline.run(source, options);
}

}  // namespace pyannote_local
