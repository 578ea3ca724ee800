#include <embedding/embedder.hpp>

#include <cmath>

#include <embedding/fbank.hpp>
#include <onnx/models.hpp>

namespace embedding {
namespace {

std::unexpected<EmbeddingError> fail(EmbeddingError::Kind kind, std::string detail = {}) {
  return std::unexpected(EmbeddingError{kind, std::move(detail)});
}

std::expected<std::optional<Features>, EmbeddingError> features(std::span<const float> samples, bool scale) {
  std::vector<float> scaled(samples.begin(), samples.end());
  if (scale) {
    for (auto& s : scaled) s *= 32768.0f;
  }
  auto fbank = compute_fbank(scaled);
  if (!fbank) return fail(EmbeddingError::Kind::FilterBank, fbank.error());
  if (fbank->frames == 0) return std::nullopt;
  for (std::size_t b = 0; b < kFbankBins; ++b) {
    float sum = 0;
    for (std::size_t f = 0; f < fbank->frames; ++f) sum += fbank->values[f * kFbankBins + b];
    const float mean = sum / static_cast<float>(fbank->frames);
    for (std::size_t f = 0; f < fbank->frames; ++f) fbank->values[f * kFbankBins + b] -= mean;
  }
  return std::move(*fbank);
}

}  // namespace

std::expected<std::optional<Features>, EmbeddingError> speaker_features(std::span<const float> samples) {
  return features(samples, true);
}

std::string EmbeddingError::text() const {
  switch (kind) {
    case Kind::ModelLoadFailed:
    case Kind::Runtime:
    case Kind::Shape: return detail;
    case Kind::FilterBank: return "knf error: " + detail;
    case Kind::EmptyInput: return "samples are empty";
    case Kind::MaskLengthMismatch:
      return "mask length (" + std::to_string(mask_length) + ") must match samples length (" +
             std::to_string(sample_count) + ")";
    case Kind::TooShort: return "audio is too short for embedding";
    case Kind::NonFiniteOutput: return "embedding model returned non-finite values";
    case Kind::MissingOutput: return "missing output tensor: " + detail;
    case Kind::Internal: return "internal error: " + detail;
  }
  return detail;
}

std::expected<SpeakerEmbedder, EmbeddingError> embedding_model_load(std::span<const std::byte> model) {
  auto session = onnx::build_onnx_session(model);
  if (!session) return fail(EmbeddingError::Kind::ModelLoadFailed, session.error().text());
  return SpeakerEmbedder(std::move(*session));
}

std::expected<SpeakerEmbedder, EmbeddingError> embedding_model_load() {
  auto bytes = onnx::embedded_model(onnx::Model::SpeakerEmbedding);
  if (!bytes) return fail(EmbeddingError::Kind::ModelLoadFailed, bytes.error().text());
  return embedding_model_load(*bytes);
}

std::expected<std::optional<Embedding>, EmbeddingError> SpeakerEmbedder::compute(std::span<const float> samples) {
  if (samples.empty()) return fail(EmbeddingError::Kind::EmptyInput);
  auto feats = features(samples, scale_to_16_bit_);
  if (!feats) return std::unexpected(feats.error());
  if (!*feats) return std::nullopt;
  return run((*feats)->values, (*feats)->frames);
}

std::expected<std::optional<Embedding>, EmbeddingError> SpeakerEmbedder::compute_masked(std::span<const float> samples,
                                                                                        std::span<const float> mask) {
  if (samples.empty()) return fail(EmbeddingError::Kind::EmptyInput);
  if (mask.size() != samples.size()) {
    EmbeddingError e{EmbeddingError::Kind::MaskLengthMismatch, {}};
    e.mask_length = mask.size();
    e.sample_count = samples.size();
    return std::unexpected(e);
  }
  auto feats = features(samples, scale_to_16_bit_);
  if (!feats) return std::unexpected(feats.error());
  if (!*feats) return std::nullopt;
  const auto& all = **feats;
  std::vector<float> kept;
  std::size_t count = 0;
  const std::size_t n = samples.size();
  for (std::size_t i = 0; i < all.frames; ++i) {
    // n is at most 2^31 and i below n / 160, so the product fits in 64 bits.
    const std::size_t at = static_cast<std::size_t>(static_cast<std::uint64_t>(n) * i / all.frames);
    if (!(mask[at] > mask_threshold_)) continue;  // a NaN weight drops the frame too
    kept.insert(kept.end(), all.values.begin() + i * kFbankBins, all.values.begin() + (i + 1) * kFbankBins);
    ++count;
  }
  if (count == 0) return std::nullopt;
  return run(kept, count);
}

std::expected<std::optional<Embedding>, EmbeddingError> SpeakerEmbedder::run(std::span<const float> features,
                                                                             std::size_t frames) {
  const std::vector<onnx::NamedInput> inputs{
      {"feats", {{1, static_cast<std::int64_t>(frames), static_cast<std::int64_t>(kFbankBins)}, features}}};
  auto out = session_.run(inputs);
  if (!out) return fail(EmbeddingError::Kind::Runtime, out.error().message);
  const auto* embs = out->find("embs");
  if (!embs) return fail(EmbeddingError::Kind::MissingOutput, "embs");
  if (embs->values.size() != kEmbeddingSize) {
    std::string shape;
    for (auto d : embs->shape) shape += (shape.empty() ? "" : ", ") + std::to_string(d);
    return fail(EmbeddingError::Kind::Shape,
                "embs has shape [" + shape + "], expected [1, " + std::to_string(kEmbeddingSize) + "]");
  }
  for (float v : embs->values) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return embs->values;
}

}  // namespace embedding
