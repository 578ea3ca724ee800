#pragma once
// The speaker embedder: 16 kHz mono audio in [-1, 1] to a 256-value voice vector (not length-normalised)
// through Kaldi filter-bank features (per-bin mean removed) and the embedded speaker-embedding model
// ("feats" [1, T, 80] -> "embs" [1, 256]). One embedder is used by one thread at a time; calls are
// independent of each other.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <embedding/fbank.hpp>
#include <onnx/session.hpp>

namespace embedding {

inline constexpr std::size_t kEmbeddingSize = 256;

struct EmbeddingError {
  enum class Kind {
    ModelLoadFailed,
    Runtime,
    Shape,
    FilterBank,
    EmptyInput,
    MaskLengthMismatch,
    TooShort,
    NonFiniteOutput,
    MissingOutput,
    Internal,
  };
  Kind kind;
  std::string detail;  // the wrapped text, or the output name
  std::size_t mask_length = 0, sample_count = 0;
  std::string text() const;
};

using Embedding = std::vector<float>;

class SpeakerEmbedder {
 public:
  // An embedder over an already built session (the embedded model's, or a test graph's).
  explicit SpeakerEmbedder(onnx::ModelSession session) : session_(std::move(session)) {}

  // None when the audio has no whole 25 ms frame or the model's output is not finite.
  std::expected<std::optional<Embedding>, EmbeddingError> compute(std::span<const float> samples);
  // Only frames whose mask sample (index floor(n * i / T)) exceeds 0.5 reach the model; none when no
  // frame is kept.
  std::expected<std::optional<Embedding>, EmbeddingError> compute_masked(std::span<const float> samples,
                                                                         std::span<const float> mask);

 private:
  std::expected<std::optional<Embedding>, EmbeddingError> run(std::span<const float> features, std::size_t frames);

  onnx::ModelSession session_;
  float mask_threshold_ = 0.5f;
  bool scale_to_16_bit_ = true;
};

// What the model sees of the whole input: the filter bank of the samples times 32768, each bin's mean
// over all frames removed; none below 400 samples.
std::expected<std::optional<Features>, EmbeddingError> speaker_features(std::span<const float> samples);

// Builds the embedder on the embedded model (accelerated attempt first).
std::expected<SpeakerEmbedder, EmbeddingError> embedding_model_load();
// The same over other model bytes.
std::expected<SpeakerEmbedder, EmbeddingError> embedding_model_load(std::span<const std::byte> model);

inline std::expected<std::optional<Embedding>, EmbeddingError> embedding_compute(SpeakerEmbedder& e,
                                                                                 std::span<const float> samples) {
  return e.compute(samples);
}
inline std::expected<std::optional<Embedding>, EmbeddingError> embedding_compute_masked(
    SpeakerEmbedder& e, std::span<const float> samples, std::span<const float> mask) {
  return e.compute_masked(samples, mask);
}

}  // namespace embedding
