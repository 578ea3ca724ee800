// The stall watchdog: the energy gate, the two stall rules and what counts as progress.
#include <gtest/gtest.h>

#include <base/log.hpp>

#include "listener/stall_watchdog.hpp"

namespace listener {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> pcm(std::size_t bytes, std::int16_t level) {
  std::vector<std::uint8_t> out(bytes);
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    const auto v = static_cast<std::uint16_t>((i / 2) % 2 ? level : -level);
    out[i] = v & 0xff;
    out[i + 1] = v >> 8;
  }
  if (bytes % 2) out.back() = 0x7f;
  return out;
}

TEST(ActiveSampleCount, CountsOnlySpeechLevelBuffersAndTheLouderChannel) {
  // 2.5e-5 mean square is an amplitude of 0.005 (163.84 of 32768).
  EXPECT_EQ(active_sample_count(pcm(320, 164)), 160u);
  EXPECT_EQ(active_sample_count(pcm(320, 163)), 0u);
  EXPECT_EQ(active_sample_count(pcm(1, 0)), 0u);
  EXPECT_EQ(active_sample_count(pcm(3, 20000)), 1u);
  EXPECT_EQ(active_sample_count(pcm(320, 10), pcm(640, 3000)), 320u);
}

transcript::TranscriptDelta partials(std::vector<std::string> texts) {
  transcript::TranscriptDelta d;
  std::int64_t t = 0;
  for (auto& text : texts) d.partials.push_back({text, t, t + 100, 0, std::nullopt}), t += 100;
  return d;
}
transcript::TranscriptDelta finalized(std::string text) {
  transcript::TranscriptDelta d;
  d.new_words.push_back({"id", std::move(text), 0, 100, 0});
  return d;
}

struct StallCase {
  const char* name;
  std::string adapter;
  async::Duration speech;  // speech-level audio, 0.1 s (1,600 samples) per frame
  async::Duration silence_after;
  int responses;           // 0 none, 1 the same partial words every second, 2 changing partials every second
  std::optional<StallReason> reason;
  double fired_at;         // seconds of the first firing
};

class Stall : public ::testing::TestWithParam<StallCase> {};

TEST_P(Stall, FiresOnTheFirstFrameThatMeetsARule) {
  const auto c = GetParam();
  const async::TimePoint t0{};
  auto watchdog = StallWatchdog::for_adapter(c.adapter, t0);
  std::optional<StallReason> fired;
  double fired_at = -1;
  const auto total = c.speech + c.silence_after;
  for (auto t = 100ms; t <= total && !fired; t += 100ms) {
    const auto now = t0 + t;
    if (c.responses && t % 1s == 0ms) {
      watchdog.touch_response(now);
      watchdog.record_progress(c.responses == 1 ? partials({"same"}) : partials({"w" + std::to_string(t.count())}), now);
    }
    fired = watchdog.check(now, t <= c.speech ? 1600 : 0);
    if (fired) fired_at = std::chrono::duration<double>(t).count();
  }
  EXPECT_EQ(fired, c.reason);
  if (c.reason) {
    EXPECT_DOUBLE_EQ(fired_at, c.fired_at);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stall,
    ::testing::Values(
        StallCase{"repeatedPartialsNoProgressAt30s", "deepgram", 200s, 0s, 1, StallReason::NoProgress, 31},
        StallCase{"changingPartialsHitTheCapAt90s", "deepgram", 200s, 0s, 2, StallReason::UnfinalizedCap, 90},
        StallCase{"onDeviceNeverFires", "sorvel", 200s, 0s, 0, std::nullopt, 0},
        StallCase{"appleSpeechNeverFires", "apple-speech", 200s, 0s, 0, std::nullopt, 0},
        StallCase{"under5sOfSpeechThenSilenceNeverFires", "deepgram", 4900ms, 300s, 0, std::nullopt, 0},
        StallCase{"5sOfSpeechThenSilenceFiresAt30s", "deepgram", 5s, 300s, 0, StallReason::NoProgress, 30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Stall, ThirtySecondsWithEightyThousandSamplesFiresAndTwentyNinePointNineDoesNot) {
  const async::TimePoint t0{};
  auto a = StallWatchdog::for_adapter("soniox", t0);
  EXPECT_FALSE(a.check(t0 + 29900ms, 80'000));
  EXPECT_EQ(a.check(t0 + 30s, 0), StallReason::NoProgress);
  auto b = StallWatchdog::for_adapter("soniox", t0);
  EXPECT_FALSE(b.check(t0 + 30s, 79'999));
}

TEST(Stall, ProgressRules) {
  const async::TimePoint t0{};
  auto w = StallWatchdog::for_adapter("deepgram", t0);
  (void)w.check(t0 + 1s, 1000);
  w.record_progress(finalized(" \u00a0"), t0 + 2s);  // blank words are no progress
  EXPECT_EQ(w.unfinalized_samples(), 1000u);
  w.record_progress(partials({"a"}), t0 + 3s);
  EXPECT_EQ(w.active_samples(), 0u);
  EXPECT_EQ(w.unfinalized_samples(), 1000u);
  (void)w.check(t0 + 4s, 500);
  w.record_progress(partials({"a"}), t0 + 5s);  // unchanged: no progress
  EXPECT_EQ(w.active_samples(), 500u);
  w.record_progress(partials({" "}), t0 + 6s);  // blank partials clear the signature
  w.record_progress(partials({"a"}), t0 + 7s);  // so the same words count again
  EXPECT_EQ(w.active_samples(), 0u);
  w.record_progress(finalized("done"), t0 + 8s);
  EXPECT_EQ(w.unfinalized_samples(), 0u);
}

TEST(Stall, TheFiringIsLoggedWithItsMeasures) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  const async::TimePoint t0{};
  auto w = StallWatchdog::for_adapter("deepgram", t0);
  w.touch_response(t0 + 10s);
  (void)w.check(t0 + 40s, 96'000);
  base::log::set_subscriber(previous);
  ASSERT_EQ(capture->events().size(), 1u);
  const auto line = base::log::format_line(capture->events()[0]);
  EXPECT_NE(line.find("reason=NoProgress"), std::string::npos) << line;
  EXPECT_NE(line.find("active_audio_secs=6"), std::string::npos) << line;
  EXPECT_NE(line.find("secs_since_response=30"), std::string::npos) << line;
}

}  // namespace
}  // namespace listener
