#include <embedding/embedder.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <onnx/models.hpp>
#include <onnx/test_models.hpp>

#include "signals.hpp"

namespace embedding {
namespace {

SpeakerEmbedder embedder(const char* model = "embedding.onnx") {
  auto e = embedding_model_load(onnx::testing::test_model(model));
  if (!e) throw std::runtime_error(e.error().text());
  return std::move(*e);
}

// What the test graph computes from kept feature rows: bin j % 80's maximum plus j / 1000 times bin 0's.
Embedding expected_of_rows(const Features& f, std::size_t first, std::size_t count) {
  std::vector<float> top(kFbankBins, -std::numeric_limits<float>::infinity());
  for (std::size_t t = first; t < first + count; ++t)
    for (std::size_t b = 0; b < kFbankBins; ++b) top[b] = std::max(top[b], f.values[t * kFbankBins + b]);
  Embedding e(kEmbeddingSize);
  for (std::size_t j = 0; j < kEmbeddingSize; ++j) e[j] = top[j % kFbankBins] + (j / 1000.0f) * top[0];
  return e;
}

void expect_near(const Embedding& got, const Embedding& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t j = 0; j < got.size(); ++j) EXPECT_NEAR(got[j], want[j], 1e-4f * std::max(1.0f, std::fabs(want[j]))) << j;
}

std::string outcome(const std::expected<std::optional<Embedding>, EmbeddingError>& r) {
  if (!r) return r.error().text();
  return *r ? "embedding" : "none";
}

TEST(EmbedderTest, FeaturesAreTheScaledFilterBankWithoutBinMeans) {
  auto x = testing::golden_signal(16000);
  x[0] = 1.0f;  // full scale enters the filter bank as 32768
  auto f = speaker_features(x);
  ASSERT_TRUE(f && *f);
  std::vector<float> scaled(x);
  for (auto& s : scaled) s *= 32768.0f;
  auto raw = compute_fbank(scaled);
  ASSERT_EQ((*f)->frames, raw->frames);
  for (std::size_t b = 0; b < kFbankBins; ++b) {
    double mean = 0;
    for (std::size_t t = 0; t < raw->frames; ++t) mean += raw->values[t * kFbankBins + b];
    mean /= raw->frames;
    for (std::size_t t = 0; t < raw->frames; ++t)
      ASSERT_NEAR((*f)->values[t * kFbankBins + b], raw->values[t * kFbankBins + b] - mean, 1e-3) << t << "," << b;
  }
}

TEST(EmbedderTest, OutcomesOfBothOperations) {
  auto e = embedder();
  const auto tone = testing::golden_signal(16000);
  const std::vector<float> ones(16000, 1.0f), zeros(16000, 0.0f), halves(16000, 0.5f),
      nans(16000, std::numeric_limits<float>::quiet_NaN());
  const std::vector<float> long_tone = testing::golden_signal(160000);
  const std::vector<float> short_mask(159999, 1.0f);
  struct Case {
    const char* what;
    std::expected<std::optional<Embedding>, EmbeddingError> result;
    std::string expected;
  } cases[] = {
      {"empty", e.compute({}), "samples are empty"},
      {"empty, masked: before the mask check", e.compute_masked({}, ones), "samples are empty"},
      {"399 samples", e.compute(std::span(tone).first(399)), "none"},
      {"400 samples", e.compute(std::span(tone).first(400)), "embedding"},
      {"399 samples, masked", e.compute_masked(std::span(tone).first(399), std::span(ones).first(399)), "none"},
      {"mask all 0", e.compute_masked(tone, zeros), "none"},
      {"mask all 0.5", e.compute_masked(tone, halves), "none"},
      {"mask all NaN", e.compute_masked(tone, nans), "none"},
      {"mask all 1", e.compute_masked(tone, ones), "embedding"},
      {"mask one short", e.compute_masked(long_tone, short_mask), "mask length (159999) must match samples length (160000)"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.result), c.expected) << c.what;
}

TEST(EmbedderTest, RepeatableAndMaskedFramesPickedByTheirSampleIndex) {
  auto e = embedder();
  const auto tone = testing::golden_signal(16000);  // 98 frames
  auto features = speaker_features(tone);
  auto whole = e.compute(tone);
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ(**whole, **e.compute(tone)) << "no dither: the same input gives the same vector";
  expect_near(**whole, expected_of_rows(**features, 0, 98));

  // Frame i reads the mask at floor(16000 * i / 98): frames 0..48 fall in the first half, frame 49 at 8000.
  std::vector<float> first_half(16000, 0.0f);
  std::fill(first_half.begin(), first_half.begin() + 8000, 0.75f);
  auto masked = e.compute_masked(tone, first_half);
  ASSERT_TRUE(masked && *masked);
  expect_near(**masked, expected_of_rows(**features, 0, 49));
}

TEST(EmbedderTest, ForeignModelOutputs) {
  const auto tone = testing::golden_signal(16000);
  struct Case {
    const char* model;
    std::string expected;
  } cases[] = {
      {"embedding_nonfinite.onnx", "none"},
      {"embedding_renamed.onnx", "missing output tensor: embs"},
      {"embedding_short.onnx", "embs has shape [1, 255], expected [1, 256]"},
  };
  for (const auto& c : cases) {
    auto e = embedder(c.model);
    EXPECT_EQ(outcome(e.compute(tone)), c.expected) << c.model;
  }
}

TEST(EmbedderTest, LoadingWithoutAnEmbeddedModelSaysSo) {
  auto load = embedding_model_load();
  if (onnx::embedded_model(onnx::Model::SpeakerEmbedding)) {
    EXPECT_TRUE(load) << load.error().text();
  } else {
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error().kind, EmbeddingError::Kind::ModelLoadFailed);
    EXPECT_EQ(load.error().text(), "speaker embedding model is not embedded in this build");
  }
  EXPECT_EQ(embedding_model_load(std::vector<std::byte>(10, std::byte{1})).error().kind,
            EmbeddingError::Kind::ModelLoadFailed);
}

}  // namespace
}  // namespace embedding
