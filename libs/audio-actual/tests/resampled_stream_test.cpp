#include "audio-actual/resampled_stream.hpp"
#include "audio-actual/capture_stream.hpp"

#include <cmath>
#include <numbers>

#include <async/testing.hpp>
#include <gtest/gtest.h>

namespace audio_actual {
namespace {

struct Collected {
  std::vector<std::vector<float>> chunks;
  int errors = 0;
};

Collected collect(ResampledStream& stream) {
  Collected out;
  async::testing::run_paused([&]() -> async::Task<void> {
    while (auto item = co_await stream.next()) {
      if (*item) out.chunks.push_back(std::move(**item));
      else ++out.errors;
    }
  }());
  return out;
}

std::vector<float> sine(std::size_t n, double rate, double freq = 440, std::size_t offset = 0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<float>(std::sin(2 * std::numbers::pi * freq * static_cast<double>(i + offset) / rate));
  }
  return v;
}

struct ChannelFixture {
  ChannelFixture() {
    auto [tx, rx] = async::mpsc_unbounded<SampleRun>();
    sender.emplace(std::move(tx));
    receiver.emplace(std::move(rx));
  }
  void send(std::vector<float> samples, std::uint32_t rate) {
    ASSERT_TRUE(sender->try_send(SampleRun{std::move(samples), rate}));
  }
  ResampledStream stream(std::uint32_t source_rate, std::uint32_t target, std::size_t chunk) {
    sender.reset();  // the source ends after what was sent
    return *ResampledStream::create(channel_source(std::move(*receiver)), source_rate, target, chunk);
  }
  std::optional<async::MpscSender<SampleRun>> sender;
  std::optional<async::MpscReceiver<SampleRun>> receiver;
};

TEST(ResampledStream, EqualRatesPassChunksThroughUnchanged) {
  ChannelFixture f;
  auto input = sine(1920 * 3, 16000);
  f.send(input, 16000);
  auto stream = f.stream(16000, 16000, 1920);
  EXPECT_TRUE(stream.passthrough());
  auto out = collect(stream);
  ASSERT_EQ(out.chunks.size(), 3u);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(out.chunks[c], std::vector<float>(input.begin() + static_cast<std::ptrdiff_t>(c * 1920),
                                                input.begin() + static_cast<std::ptrdiff_t>((c + 1) * 1920)));
  }
}

TEST(ResampledStream, DownsamplesInFullChunksThenAShortLastOne) {
  ChannelFixture f;
  f.send(sine(48000, 48000), 48000);
  auto stream = f.stream(48000, 16000, 1920);
  EXPECT_FALSE(stream.passthrough());
  auto out = collect(stream);
  ASSERT_GE(out.chunks.size(), 9u);
  std::size_t total = 0;
  for (std::size_t c = 0; c + 1 < out.chunks.size(); ++c) EXPECT_EQ(out.chunks[c].size(), 1920u);
  for (const auto& c : out.chunks) total += c.size();
  EXPECT_LT(out.chunks.back().size(), 1920u);
  EXPECT_NEAR(static_cast<double>(total), 16000.0, 2.0);
  // The content is the same tone at the new rate.
  const auto& first = out.chunks[0];
  for (std::size_t k = 10; k < first.size(); ++k) {
    ASSERT_NEAR(first[k], std::sin(2 * std::numbers::pi * 440 * static_cast<double>(k) / 16000.0),
                2e-3)
        << k;
  }
}

TEST(ResampledStream, RateChangeDeliversTheOldRateFirst) {
  ChannelFixture f;
  f.send(std::vector<float>(100, 1.0f), 44100);
  f.send({}, 48000);  // an empty message is skipped
  f.send(std::vector<float>(48000, -1.0f), 48000);
  auto stream = f.stream(44100, 16000, 1920);
  auto out = collect(stream);
  EXPECT_EQ(out.errors, 0);
  ASSERT_GE(out.chunks.size(), 2u);
  // The 44.1 kHz input is flushed (zero-padded) into one short chunk before any 48 kHz sample.
  EXPECT_LT(out.chunks[0].size(), 1920u);
  for (float s : out.chunks[0]) EXPECT_GE(s, -0.2f);
  EXPECT_EQ(stream.converter_rate(), 48000u);
  for (std::size_t c = 1; c + 1 < out.chunks.size(); ++c) EXPECT_EQ(out.chunks[c].size(), 1920u);
}

TEST(ResampledStream, ChangeToTheTargetRatePassesThrough) {
  ChannelFixture f;
  f.send(std::vector<float>(500, 0.5f), 48000);
  f.send(std::vector<float>(300, 0.25f), 16000);
  auto stream = f.stream(48000, 16000, 100);
  auto out = collect(stream);
  EXPECT_TRUE(stream.passthrough());
  ASSERT_GE(out.chunks.size(), 3u);
  const auto& last3 = out.chunks;
  EXPECT_EQ(last3.back(), std::vector<float>(100, 0.25f));
}

TEST(ResampledStream, RingSourceEndsAfterTheProducer) {
  auto [producer, consumer] = make_rt_ring(4096);
  auto cells = RingCells::make();
  auto input = sine(1000, 16000);
  std::vector<float> scratch(8192);
  rt_after_push(cells, rt_push_interleaved(std::span<const float>(input), 1, scratch, producer));
  cells.producer_ended();
  auto stream = *ResampledStream::create(
      fixed_rate_ring_source(AsyncRing(std::move(consumer), cells, "mic_samples_dropped"), 16000), 16000, 16000,
      300);
  auto out = collect(stream);
  ASSERT_EQ(out.chunks.size(), 4u);
  EXPECT_EQ(out.chunks[3].size(), 100u);
  EXPECT_EQ(out.chunks[0][5], input[5]);
}

// Runs of any length give exactly the chunks of the converter fed one sample at a time.
TEST(ResampledStream, ChunksAreTheConvertersFedSampleBySample) {
  for (const std::uint32_t rate : {48000u, 44100u, 16000u}) {
    ChannelFixture f;
    std::vector<float> all;
    std::size_t offset = 0;
    for (const std::size_t n : {37u, 480u, 1000u, 3u, 1920u, 4095u, 1u, 2500u}) {
      auto run = sine(n, rate, 440, offset);
      offset += n;
      all.insert(all.end(), run.begin(), run.end());
      f.send(std::move(run), rate);
    }
    auto stream = f.stream(rate, 16000, 1920);
    const auto out = collect(stream);

    std::vector<std::vector<float>> expected;
    auto converter = rate == 16000 ? RateConverter::passthrough(1920)
                                   : RateConverter::resampling(*resampler::resampler_new(16000.0 / rate, 1920), 1920);
    for (const float x : all) {
      converter.push(x);
      ASSERT_TRUE(converter.step());
      while (auto chunk = converter.take_chunk(1920, false)) expected.push_back(std::move(*chunk));
    }
    ASSERT_TRUE(converter.finish());
    while (auto chunk = converter.take_chunk(1920, true)) expected.push_back(std::move(*chunk));
    EXPECT_EQ(out.errors, 0);
    EXPECT_EQ(out.chunks, expected) << rate << " Hz";
  }
}

TEST(ResampledStream, RefusesAZeroRate) {
  ChannelFixture f;
  EXPECT_FALSE(ResampledStream::create(channel_source(std::move(*f.receiver)), 0, 16000, 1920));
}

}  // namespace
}  // namespace audio_actual

namespace audio_actual {
namespace {

// Once a chunk's reader lets go of it, its storage goes back to the stream's chunk buffers and a later
// chunk is made in it, with that chunk's own samples, resampled or passed through.
TEST(ResampledStream, AChunkLetGoOfLendsItsStorageToALaterChunk) {
  for (const std::uint32_t source_rate : {16000u, 48000u}) {
    ChannelFixture f;
    const auto input = sine(source_rate / 10 * 6, source_rate);  // 600 ms: 5 chunks of 1920
    f.send(input, source_rate);
    auto stream = f.stream(source_rate, 16000, 1920);
    async::testing::run_paused([&]() -> async::Task<void> {
      auto first = co_await stream.next();
      EXPECT_TRUE(first && *first);
      const float* storage = (*first)->data();
      auto shared = pooled_samples(stream.chunk_buffers(), std::move(**first));
      shared.reset();  // the frame is done with
      auto second = co_await stream.next();
      EXPECT_TRUE(second && *second);
      EXPECT_EQ((*second)->data(), storage) << source_rate;
      EXPECT_EQ((*second)->size(), 1920u);
      if (source_rate == 16000) {
        EXPECT_EQ(**second, std::vector<float>(input.begin() + 1920, input.begin() + 3840));
      }
    }());
  }
}

}  // namespace
}  // namespace audio_actual
