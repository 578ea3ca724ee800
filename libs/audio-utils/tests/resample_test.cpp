#include "audio-utils/resample.hpp"

#include <audio-test/signals.hpp>

#include <gtest/gtest.h>

#include <string>

namespace audio_utils {
namespace {

// A decoder over samples held in memory.
struct FakeSource {
  std::uint32_t rate;
  std::size_t channels;
  std::vector<float> samples;
  std::size_t at = 0;
  std::size_t pulled = 0;

  std::uint32_t sample_rate() const { return rate; }
  std::size_t channel_count() const { return channels; }
  std::optional<float> next_sample() {
    if (at == samples.size()) return std::nullopt;
    ++pulled;
    return samples[at++];
  }
};

struct Collected {
  std::vector<std::size_t> chunk_lengths;
  std::vector<std::vector<float>> channels;
};

std::expected<DecodeSummary, AudioUtilsError> collect(FakeSource source, std::uint32_t target, Collected& out) {
  out.channels.assign(source.channels, {});
  return decode_in_chunks<AudioUtilsError>(std::move(source), target,
                                           [&](ChunkView chunk) -> std::expected<void, AudioUtilsError> {
                                             out.chunk_lengths.push_back(chunk[0].size());
                                             for (std::size_t c = 0; c < chunk.size(); ++c) {
                                               EXPECT_EQ(chunk[c].size(), chunk[0].size());
                                               out.channels[c].insert(out.channels[c].end(), chunk[c].begin(),
                                                                      chunk[c].end());
                                             }
                                             return {};
                                           });
}

TEST(DecodeInChunks, SameRateChunksOf1024AndDropsATrailingIncompleteFrame) {
  std::vector<float> samples(2 * 2500 + 1);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
  Collected out;
  auto summary = collect({16000, 2, samples}, 16000, out);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->frames, 2500u);
  EXPECT_EQ(summary->channels, 2u);
  EXPECT_EQ(out.chunk_lengths, (std::vector<std::size_t>{1024, 1024, 452}));
  EXPECT_EQ(out.channels[0][1], 2.0f);
  EXPECT_EQ(out.channels[1][2499], 4999.0f);
}

TEST(DecodeInChunks, ResampledFrameCountsAreExact) {
  struct Case {
    std::uint32_t from, to;
    std::size_t frames, channels, expected;
  };
  for (auto c : {Case{48000, 16000, 48000, 1, 16000}, Case{44100, 16000, 1000, 1, 363},
                 Case{16000, 48000, 100, 2, 300}, Case{22050, 16000, 5000, 2, 3629}, Case{48000, 16000, 0, 1, 0}}) {
    SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to) + " frames " + std::to_string(c.frames));
    Collected out;
    auto summary = collect({c.from, c.channels, std::vector<float>(c.frames * c.channels, 0.25f)}, c.to, out);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->frames, c.expected);
    EXPECT_EQ(out.channels[0].size(), c.expected);
    for (auto length : out.chunk_lengths) EXPECT_GT(length, 0u);
    if (c.frames == 0) {
      EXPECT_TRUE(out.chunk_lengths.empty());
    }
  }
}

TEST(DecodeInChunks, ResampledSineStaysAlignedWithTheInput) {
  const auto input = audio_test::sine(440, 48000, 48000 * 2);
  Collected out;
  ASSERT_TRUE(collect({48000, 1, input}, 16000, out));
  const auto reference = audio_test::sine(440, 16000, 16000 * 2);
  // No lag: the resampler's own delay is removed.
  EXPECT_GT(audio_test::correlation(out.channels[0], reference), 0.999);
}

// A caller's own error type, into which the utilities' error converts.
struct CallerError {
  std::string text;
  CallerError(std::string t) : text(std::move(t)) {}
  CallerError(const AudioUtilsError& e) : text(e.to_string()) {}
};

TEST(DecodeInChunks, ACallbackErrorStopsDecodingAtOnce) {
  for (std::uint32_t target : {16000u, 8000u}) {
    FakeSource source{16000, 1, std::vector<float>(100000, 0.1f)};
    int calls = 0;
    auto result = decode_in_chunks<CallerError>(std::move(source), target,
                                                [&](ChunkView) -> std::expected<void, CallerError> {
                                                  ++calls;
                                                  return std::unexpected(CallerError("stop here"));
                                                });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "stop here");
    EXPECT_EQ(calls, 1);
  }
}

TEST(DecodeResampled, SameRateIsUnchangedAndOtherRatesHaveTheExpectedLength) {
  std::vector<float> samples = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f};
  auto same = decode_resampled(FakeSource{44100, 2, samples}, 44100);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, samples);

  const auto stereo = audio_test::sine(300, 44100, 2 * 44100);  // read as 44100 interleaved frames
  auto resampled = decode_resampled(FakeSource{44100, 2, stereo}, 16000);
  ASSERT_TRUE(resampled);
  EXPECT_EQ(resampled->size(), 2u * 16000);

  auto empty = decode_resampled(FakeSource{48000, 1, {}}, 16000);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(SincResampler, RefusesImpossibleParameters) {
  auto bad = make_sinc_resampler(0, 16000, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, AudioUtilsError::Kind::ResamplerConstruction);
  EXPECT_FALSE(make_sinc_resampler(48000, 16000, 0));
}

TEST(AudioUtilsError, Texts) {
  using K = AudioUtilsError::Kind;
  EXPECT_EQ(AudioUtilsError::numeric(K::ChannelDataLengthMismatch, 3).to_string(),
            "vorbis channel data length mismatch for channel 3");
  EXPECT_EQ(AudioUtilsError::numeric(K::UnsupportedChannelCount, 9).to_string(), "unsupported channel count 9");
  EXPECT_EQ(AudioUtilsError::numeric(K::InvalidSampleRate, 0).to_string(), "invalid sample rate 0");
  EXPECT_EQ(AudioUtilsError{K::EmptyChannelData}.to_string(), "vorbis channel data is empty");
  EXPECT_EQ(AudioUtilsError::numeric(K::TooManyChannels, 300).to_string(), "too many channels: 300");
  EXPECT_EQ(AudioUtilsError::io("No such file").to_string(), "No such file");
}

}  // namespace
}  // namespace audio_utils
