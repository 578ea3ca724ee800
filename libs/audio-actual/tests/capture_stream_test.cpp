// Capture streams over scripted sources on the paused clock.
#include "audio-actual/capture_stream.hpp"

#include <async/testing.hpp>

#include <random>

#include <gtest/gtest.h>

#include "fake_chunk_source.hpp"
#include "log_capture.hpp"

namespace audio_actual {
namespace {

using namespace std::chrono_literals;
using testing::FakeChunkProbe;
using testing::FakeChunkScript;
using testing::fake_source;

constexpr float kSpeakerBase = 100000;

struct Collected {
  std::vector<CaptureFrame> frames;
  std::optional<std::string> final_error;
};

async::Task<Collected> collect(CaptureStream& stream) {
  Collected out;
  while (auto item = co_await stream.next()) {
    if (auto* frame = std::get_if<CaptureFrame>(&*item)) {
      EXPECT_FALSE(out.final_error) << "a frame after the final error";
      out.frames.push_back(std::move(*frame));
    } else {
      out.final_error = std::get<CaptureError>(*item).to_string();
    }
  }
  co_return out;
}

// The number a chunk carries (0 for zeros).
int number(const SharedSamples& s, float base = 0) { return s->at(0) == 0 ? 0 : static_cast<int>(s->at(0) - base); }

TEST(SingleCaptureStream, PadsTheOtherSideWithZerosAndEndsWithTheSourceError) {
  struct Case {
    SourceKind kind;
    bool fail;
    const char* final_error;
  };
  for (const auto& c : {Case{SourceKind::Mic, false, "mic_stream_ended"},
                        Case{SourceKind::Mic, true, "mic_resample_failed"},
                        Case{SourceKind::System, false, "speaker_stream_ended"},
                        Case{SourceKind::System, true, "speaker_resample_failed"}}) {
    auto got = async::testing::run_paused([&]() -> async::Task<Collected> {
      auto stream = spawn_single_capture_stream(
          fake_source(FakeChunkScript{.chunks = 3, .fail_at_end = c.fail, .chunk_len = 1920}), c.kind);
      co_return co_await collect(stream);
    }());
    ASSERT_EQ(got.frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      const auto& f = got.frames[i];
      const auto& captured = c.kind == SourceKind::Mic ? f.mic : f.speaker;
      const auto& other = c.kind == SourceKind::Mic ? f.speaker : f.mic;
      EXPECT_EQ(*captured, std::vector<float>(1920, static_cast<float>(i + 1)));
      EXPECT_EQ(*other, std::vector<float>(1920, 0.0f));
      EXPECT_EQ(f.mic_aec, nullptr);
    }
    EXPECT_EQ(got.final_error, c.final_error);
  }
}

TEST(SingleCaptureStream, AConsumerThatStopsReadingHoldsTheTaskAndLosesNothing) {
  async::testing::run_paused([]() -> async::Task<void> {
    auto probe = std::make_shared<FakeChunkProbe>();
    auto stream = spawn_single_capture_stream(fake_source(FakeChunkScript{.chunks = 100}, probe), SourceKind::Mic);
    co_await async::sleep(60s);  // 500 chunks' worth of time
    // 32 in the channel and one waiting to be sent; the source is not read further.
    EXPECT_EQ(probe->delivered.load(), 33);
    auto got = co_await collect(stream);
    EXPECT_EQ(got.frames.size(), 100u);
    for (int i = 0; i < 100 && i < static_cast<int>(got.frames.size()); ++i) EXPECT_EQ(number(got.frames[i].mic), i + 1);
    EXPECT_EQ(got.final_error, "mic_stream_ended");
  }());
}

TEST(CaptureStreamRelease, StopsTheSourcesAndYieldsNothingMore) {
  for (const bool joined : {false, true}) {
    async::testing::run_paused([joined]() -> async::Task<void> {
      auto mic = std::make_shared<FakeChunkProbe>();
      auto system = std::make_shared<FakeChunkProbe>();
      {
        auto stream = joined ? spawn_joined_capture_stream(16000, fake_source(FakeChunkScript{.chunks = 10}, mic),
                                                           fake_source(FakeChunkScript{.chunks = 10}, system), false)
                             : spawn_single_capture_stream(fake_source(FakeChunkScript{.chunks = 10}, mic),
                                                           SourceKind::Mic);
        co_await async::sleep(10ms);  // before the first chunk
      }
      co_await async::sleep(1s);
      EXPECT_TRUE(mic->released);
      EXPECT_EQ(mic->delivered.load(), 0);
      if (joined) {
        EXPECT_TRUE(system->released);
      }
    }());
  }
}

// Both sides deliver one chunk per 120 ms, one 100 ppm slow and the other 100 ppm fast: pairing stays
// by position (mic n with speaker n) until one side ends, and nothing is paired with zeros.
TEST(JoinedCaptureStream, PairsByPositionUnderClockDrift) {
  for (const double mic_ppm : {100.0, -100.0}) {
    auto got = async::testing::run_paused([mic_ppm]() -> async::Task<Collected> {
      auto stream = spawn_joined_capture_stream(
          16000, fake_source(FakeChunkScript{.ppm = mic_ppm, .chunks = 15000}),
          fake_source(FakeChunkScript{.ppm = -mic_ppm, .chunks = 15000, .base = kSpeakerBase}), false);
      co_return co_await collect(stream);
    }());
    // The fast side ends first; the slow one is three chunks behind by then.
    EXPECT_EQ(got.final_error, mic_ppm > 0 ? "speaker_stream_ended" : "mic_stream_ended");
    ASSERT_GE(got.frames.size(), 14996u);
    ASSERT_LE(got.frames.size(), 14998u);
    for (std::size_t i = 0; i < got.frames.size(); ++i) {
      const auto& f = got.frames[i];
      ASSERT_EQ(number(f.mic), static_cast<int>(i + 1));
      ASSERT_EQ(number(f.speaker, kSpeakerBase), static_cast<int>(i + 1));
      ASSERT_EQ(f.mic_aec, nullptr);
    }
  }
}

// The system side is silent for eight chunks: once five microphone chunks wait, the oldest goes out with
// zeros; when the system side returns it pairs with the oldest microphone chunk still queued.
TEST(JoinedCaptureStream, PairsAQuietSideWithZerosAndKeepsOrder) {
  auto got = async::testing::run_paused([]() -> async::Task<Collected> {
    auto stream = spawn_joined_capture_stream(
        16000, fake_source(FakeChunkScript{.ppm = 50, .chunks = 40}),
        fake_source(FakeChunkScript{.ppm = -50, .chunks = 60, .base = kSpeakerBase, .gaps = {{11, 18}}}), false);
    co_return co_await collect(stream);
  }());
  EXPECT_EQ(got.final_error, "mic_stream_ended");
  std::vector<int> mic, speaker;
  int zeros = 0;
  for (const auto& f : got.frames) {
    mic.push_back(number(f.mic));
    const int s = number(f.speaker, kSpeakerBase);
    if (s == 0) {
      ++zeros;
      EXPECT_EQ(*f.speaker, std::vector<float>(4, 0.0f));
    } else {
      speaker.push_back(s);
    }
  }
  EXPECT_EQ(zeros, 4);  // eight silent chunks less the four held back
  for (std::size_t i = 0; i < mic.size(); ++i) EXPECT_EQ(mic[i], static_cast<int>(i + 1));
  ASSERT_FALSE(speaker.empty());
  std::vector<int> expected_speaker;
  for (int n = 1; n <= 10; ++n) expected_speaker.push_back(n);
  for (int n = 19; expected_speaker.size() < speaker.size(); ++n) expected_speaker.push_back(n);
  EXPECT_EQ(speaker, expected_speaker);
  // After the gap the microphone stays four chunks ahead: the stream ends (microphone chunk 41 never
  // comes) with microphone chunks 38 to 40 unpaired; speaker chunk 41, a little earlier, took 37.
  EXPECT_EQ(mic.size(), 37u);
  EXPECT_EQ(speaker.back(), 41);
}

// The microphone is silent for eight chunks: the zeros that stand in for it are marked as filled in, and
// only those (the microphone's lost audio, not its own silence).
TEST(JoinedCaptureStream, ZerosStandingInForTheMicrophoneAreMarkedFilled) {
  auto got = async::testing::run_paused([]() -> async::Task<Collected> {
    auto stream = spawn_joined_capture_stream(
        16000, fake_source(FakeChunkScript{.ppm = 50, .chunks = 60, .gaps = {{11, 18}}}),
        fake_source(FakeChunkScript{.ppm = -50, .chunks = 40, .base = kSpeakerBase}), false);
    co_return co_await collect(stream);
  }());
  int filled = 0;
  for (const auto& f : got.frames) {
    if (number(f.mic) == 0) {
      ++filled;
      EXPECT_EQ(f.mic_filled, f.mic->size());
    } else {
      EXPECT_EQ(f.mic_filled, 0u);
    }
  }
  EXPECT_GE(filled, 4);  // at most the eight silent chunks, less those held back until they return
  EXPECT_LE(filled, 8);
}

struct NegatingEchoPath final : EchoPath {
  SharedSamples process(const SharedSamples& mic, const SharedSamples&) override {
    auto out = std::make_shared<std::vector<float>>(*mic);
    for (auto& v : *out) v = -v;
    return out;
  }
};

TEST(JoinedCaptureStream, EchoCancellationIsOptionalAndItsFailureIsLoggedOnce) {
  struct Case {
    bool requested;
    bool factory_works;
    bool expect_aec;
    std::size_t init_failed_logs;
  };
  for (const auto& c : {Case{false, true, false, 0}, Case{true, false, false, 1}, Case{true, true, true, 0}}) {
    testing::LogCapture logs;
    int factory_calls = 0;
    EchoPathFactory factory = [&](std::uint32_t rate) -> std::expected<std::unique_ptr<EchoPath>, std::string> {
      ++factory_calls;
      EXPECT_EQ(rate, 16000u);
      if (!c.factory_works) return default_echo_path_factory()(rate);
      return std::make_unique<NegatingEchoPath>();
    };
    auto got = async::testing::run_paused([&]() -> async::Task<Collected> {
      auto stream = spawn_joined_capture_stream(16000, fake_source(FakeChunkScript{.chunks = 6}),
                                                fake_source(FakeChunkScript{.chunks = 8, .base = kSpeakerBase}),
                                                c.requested, factory);
      co_return co_await collect(stream);
    }());
    EXPECT_EQ(factory_calls, c.requested ? 1 : 0);
    EXPECT_EQ(logs.named("aec_init_failed").size(), c.init_failed_logs);
    ASSERT_EQ(got.frames.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      const auto& f = got.frames[i];
      EXPECT_EQ(number(f.mic), static_cast<int>(i + 1));  // the frame keeps the raw pair
      if (c.expect_aec) {
        ASSERT_NE(f.mic_aec, nullptr);
        EXPECT_EQ(f.mic_aec->at(0), -static_cast<float>(i + 1));
      } else {
        EXPECT_EQ(f.mic_aec, nullptr);
      }
    }
  }
}

// Stage sessions that pass the microphone through (a mask of ones, a quarter per overlapping block),
// failing on the stage-2 run given.
struct PassingStage final : aec::StageSession {
  PassingStage(int stage, std::shared_ptr<int> runs, int fail_at) : stage(stage), runs(std::move(runs)), fail_at(fail_at) {}
  std::expected<aec::StageOutput, aec::AecError> run(std::span<const float> first, std::span<const float>,
                                                     std::span<const float> state) override {
    std::vector<float> next(state.begin(), state.end());
    if (stage == 1) return aec::StageOutput{std::vector<float>(aec::kBins, 1.0f), next};
    if (++*runs == fail_at) return std::unexpected(aec::AecError{aec::AecError::Kind::OrtError, "scripted"});
    std::vector<float> out(first.begin(), first.end());
    for (auto& v : out) v *= 0.25f;
    return aec::StageOutput{out, next};
  }
  int stage;
  std::shared_ptr<int> runs;
  int fail_at;
};

TEST(JoinedCaptureStream, ACancellerFailingOnOnePairLeavesOnlyThatFrameWithout) {
  testing::LogCapture logs;
  auto runs = std::make_shared<int>(0);
  auto factory = echo_path_factory([runs](int stage) -> std::expected<std::unique_ptr<aec::StageSession>, std::string> {
    return std::make_unique<PassingStage>(stage, runs, 2 * 15 + 1);  // the first block of the third pair
  });
  auto got = async::testing::run_paused([&]() -> async::Task<Collected> {
    auto stream = spawn_joined_capture_stream(16000, fake_source(FakeChunkScript{.chunks = 4, .chunk_len = 1920}),
                                              fake_source(FakeChunkScript{.chunks = 6, .chunk_len = 1920, .base = 0.5f}),
                                              true, factory);
    co_return co_await collect(stream);
  }());
  ASSERT_EQ(got.frames.size(), 4u);
  EXPECT_NE(got.frames[0].mic_aec, nullptr);
  EXPECT_EQ(got.frames[0].mic_aec->size(), 1920u);
  EXPECT_NE(got.frames[1].mic_aec, nullptr);
  EXPECT_EQ(got.frames[2].mic_aec, nullptr);
  EXPECT_NE(got.frames[3].mic_aec, nullptr);
  EXPECT_EQ(logs.named("aec_failed").size(), 1u);
  EXPECT_EQ(testing::field(logs.named("aec_failed")[0], "error.message"), "OrtError(scripted)");
  EXPECT_TRUE(logs.named("aec_init_failed").empty());
}

// Stage sessions that count how often they start from a zero state: once at the start and once after
// each reset of the canceller (their state grows by one per run otherwise).
struct CountingStage final : aec::StageSession {
  CountingStage(int stage, std::shared_ptr<int> fresh_starts) : stage(stage), fresh_starts(std::move(fresh_starts)) {}
  std::expected<aec::StageOutput, aec::AecError> run(std::span<const float> first, std::span<const float>,
                                                     std::span<const float> state) override {
    if (stage == 2 && state[0] == 0.0f) ++*fresh_starts;
    std::vector<float> next(state.begin(), state.end());
    for (auto& v : next) v += 1.0f;
    if (stage == 1) return aec::StageOutput{std::vector<float>(aec::kBins, 1.0f), next};
    return aec::StageOutput{std::vector<float>(first.begin(), first.end()), next};
  }
  int stage;
  std::shared_ptr<int> fresh_starts;
};

TEST(JoinedCaptureStream, TheProbeAlignsTheCancellersPairAndARealignmentRestartsIt) {
  // The microphone hears the system audio 160 samples (10 ms) late, among its own noise.
  constexpr std::size_t kChunks = 30, kLen = 1920, kDelay = 160;
  std::mt19937 rng(4);
  std::normal_distribution<float> dist(0.0f, 0.2f);
  std::vector<float> system(kChunks * kLen + kDelay), mic(kChunks * kLen);
  for (auto& x : system) x = dist(rng);
  for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = 0.6f * system[i] + 0.2f * dist(rng);
  // Chunk n (from 1) of a side: its slice; the system side starts kDelay samples later in `system`.
  auto slice = [](const std::vector<float>& v, std::size_t offset) {
    return [&v, offset](std::size_t n) {
      const auto at = v.begin() + static_cast<std::ptrdiff_t>(offset + (n - 1) * kLen);
      return std::vector<float>(at, at + kLen);
    };
  };

  testing::LogCapture logs;
  auto fresh_starts = std::make_shared<int>(0);
  auto factory = echo_path_factory([fresh_starts](int stage) -> std::expected<std::unique_ptr<aec::StageSession>, std::string> {
    return std::make_unique<CountingStage>(stage, fresh_starts);
  });
  auto got = async::testing::run_paused([&]() -> async::Task<Collected> {
    auto stream = spawn_joined_capture_stream(
        16000, fake_source(FakeChunkScript{.chunks = kChunks, .chunk_len = kLen, .samples = slice(mic, 0)}),
        fake_source(FakeChunkScript{.chunks = kChunks, .chunk_len = kLen, .samples = slice(system, kDelay)}), true,
        factory);
    co_return co_await collect(stream);
  }());

  ASSERT_EQ(got.frames.size(), kChunks);
  for (std::size_t n = 0; n < kChunks; ++n) {
    // The consumer gets the pair undelayed, and an echo-cancelled microphone for each.
    EXPECT_EQ(*got.frames[n].mic, slice(mic, 0)(n + 1));
    EXPECT_EQ(*got.frames[n].speaker, slice(system, kDelay)(n + 1));
    ASSERT_NE(got.frames[n].mic_aec, nullptr);
  }
  const auto changes = logs.named("aec_reference_alignment_changed");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(testing::field(changes[0], "alignment"), "DelaySpeaker(160)");
  EXPECT_EQ(*fresh_starts, 2);  // the first block, and the first after the alignment changed
}

}  // namespace
}  // namespace audio_actual
