#include "audio-actual/speaker.hpp"

#include <cstring>
#include <deque>
#include <future>
#include <mutex>

#include <async/testing.hpp>
#include <gtest/gtest.h>

#include "audio-actual/stream_packet_clock.hpp"
#include "log_capture.hpp"
#include "paused_wait.hpp"

namespace audio_actual {
namespace {

using namespace std::chrono_literals;

TEST(GapDetector, FillsOnlyLatenessBeyondTwentyMilliseconds) {
  const std::uint64_t ms = 10'000;  // 100-ns units
  struct Step {
    std::uint64_t time;
    bool timestamp_error;
    std::uint64_t expected_fill;
  };
  const Step steps[] = {
      {0, false, 0},                  // first packet: nothing to compare with
      {10 * ms + 20 * ms, false, 0},  // exactly 20 ms late: no fill
      {60 * ms + 1, false, 960},      // 20 ms and one tick late: the whole lateness (20 ms at 48 kHz)
      {500 * ms, true, 0},            // timestamp error: not checked ...
      {900 * ms, false, 0},           // ... nor the packet after it
      {910 * ms + 3600ull * 10'000'000, false, 48000ull * 1800},  // an hour late: capped at 1,800 s
  };
  GapDetector gaps;
  for (const auto& step : steps) {
    if (step.timestamp_error) {
      gaps.timestamp_error();
      continue;
    }
    EXPECT_EQ(gaps.check(step.time, 480, 48000), step.expected_fill) << step.time;
  }
}

// The stream's count times the packets, so delivery jitter never reads as a gap; holes, stalls and a
// reset still reach the gap rule. 100 ms packets at 48 kHz, a stall beyond 300 ms.
TEST(StreamPacketClock, JitterStaysContiguousWhileHolesAndStallsReachTheGapRule) {
  const std::uint64_t ms = 10'000;  // 100-ns units
  enum class Op { Packet, Hole, Reset };
  struct Step {
    Op op;
    std::uint64_t estimate;  // the clock's estimate of the packet's start
    std::uint64_t expected_time;
    std::uint64_t expected_fill;
  };
  const Step steps[] = {
      {Op::Packet, 1000 * ms, 1000 * ms, 0},                   // the first packet anchors the count
      {Op::Packet, 1100 * ms + 40 * ms, 1100 * ms, 0},         // delivered late: still where the last ended
      {Op::Packet, 1200 * ms + 290 * ms, 1200 * ms, 0},        // late by a burst, not yet a stall
      {Op::Packet, 1300 * ms - 50 * ms, 1250 * ms, 0},         // early: the anchor moves back to it
      {Op::Packet, 1350 * ms + 20 * ms, 1350 * ms, 0},         // and the count goes on from there
      {Op::Hole, 0, 0, 0},                                     // 50 ms of hole
      {Op::Packet, 1500 * ms + 20 * ms, 1500 * ms, 2400},      // begins after the hole, which is filled
      {Op::Packet, 1600 * ms + 300 * ms + 1, 1900 * ms + 1, 14400},  // a stall: anchored to the clock anew
      {Op::Reset, 0, 0, 0},
      {Op::Packet, 2100 * ms + 1, 2100 * ms + 1, 4800},        // anchored anew: not where the count was
  };
  StreamPacketClock clock(48000, 300 * ms);
  GapDetector gaps;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto& step = steps[i];
    if (step.op == Op::Hole) {
      clock.skip(2400);
    } else if (step.op == Op::Reset) {
      clock.reset();
    } else {
      const auto time = clock.stamp(step.estimate, 4800);
      EXPECT_EQ(time, step.expected_time) << "step " << i;
      EXPECT_EQ(gaps.check(time, 4800, 48000), step.expected_fill) << "step " << i;
    }
  }
}

TEST(EndpointFollower, SwitchesOnlyAfterTwoAgreeingChecks) {
  EndpointFollower f("a");
  EXPECT_EQ(f.check("b"), std::nullopt);
  EXPECT_EQ(f.check("b"), "b");
  f.switched("b");
  EXPECT_EQ(f.check("a"), std::nullopt);  // a change undone before the second check
  EXPECT_EQ(f.check("b"), std::nullopt);
  EXPECT_EQ(f.check("a"), std::nullopt);  // alternating choices never switch
  EXPECT_EQ(f.check("c"), std::nullopt);
  EXPECT_EQ(f.check(std::nullopt), std::nullopt);  // a failed choice clears the candidate
  EXPECT_EQ(f.check("c"), std::nullopt);
  EXPECT_EQ(f.check("c"), "c");
}

// A scripted server: endpoints by id with their rate, packets queued by the test, and a choice that
// the test changes. Waiting lets the paused clock move on by the wait's limit.
struct Script {
  std::mutex mutex;
  std::string chosen = "speakers";
  std::map<std::string, std::uint32_t> rates{{"speakers", 48000}, {"headset", 16000}};
  std::deque<std::pair<std::vector<float>, std::uint64_t>> packets;  // mono samples, time
  std::vector<std::string> opened;
  std::vector<async::TimePoint> opened_at;
  std::optional<std::string> connect_error;
  std::shared_future<void> connect_gate;
};

class FakeEndpoint final : public LoopbackEndpoint {
 public:
  FakeEndpoint(std::shared_ptr<Script> s, std::string id) : s_(std::move(s)), id_(std::move(id)) {}
  const std::string& id() const override { return id_; }
  std::optional<std::string> name() const override { return id_; }
  std::uint16_t channels() const override { return 1; }
  std::uint32_t sample_rate() const override { return s_->rates.at(id_); }
  bool has_keep_alive() const override { return false; }
  std::expected<void, std::string> keep_alive_top_up() override { return {}; }
  void drop_keep_alive() override {}
  bool wait(async::Duration limit) override {
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->packets.empty()) return true;
    }
    async::Clock::global().advance(limit);
    std::this_thread::yield();
    return false;
  }
  std::expected<std::optional<Packet>, std::string> next_packet(std::vector<std::byte>& bytes) override {
    std::lock_guard lock(s_->mutex);
    if (s_->packets.empty()) return std::optional<Packet>();
    auto [samples, time] = std::move(s_->packets.front());
    s_->packets.pop_front();
    bytes.resize(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return std::optional<Packet>(Packet{time, false});
  }

 private:
  std::shared_ptr<Script> s_;
  std::string id_;
};

class FakePlatform final : public LoopbackPlatform {
 public:
  explicit FakePlatform(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  std::expected<void, std::string> connect() override {
    if (s_->connect_gate.valid()) s_->connect_gate.wait();
    if (s_->connect_error) return std::unexpected(*s_->connect_error);
    return {};
  }
  std::expected<std::string, std::string> choose_endpoint() override {
    std::lock_guard lock(s_->mutex);
    return s_->chosen;
  }
  std::expected<std::unique_ptr<LoopbackEndpoint>, std::string> open(const std::string& id) override {
    std::lock_guard lock(s_->mutex);
    s_->opened.push_back(id);
    s_->opened_at.push_back(async::Clock::global().now());
    return std::make_unique<FakeEndpoint>(s_, id);
  }

 private:
  std::shared_ptr<Script> s_;
};

TEST(Loopback, FillsGapsAndFollowsTheEndpointOnThePausedClock) {
  testing::LogCapture logs;
  async::testing::PausedClock paused;
  auto script = std::make_shared<Script>();
  auto stream = loopback_start(std::make_unique<FakePlatform>(script));
  ASSERT_TRUE(stream) << stream.error().to_string();
  EXPECT_EQ(stream->sample_rate()->load(), 48000u);
  {
    std::lock_guard lock(script->mutex);
    script->packets.push_back({std::vector<float>(480, 0.5f), 0});
    script->packets.push_back({std::vector<float>(480, 0.5f), 10'000 * 110});  // 100 ms late
  }
  std::vector<float> got;
  auto take = [&](std::size_t n) {
    for (int i = 0; i < 5000 && got.size() < n; ++i) {
      bool ended = false;
      if (auto run = stream->ring().poll_chunk(ended)) got.insert(got.end(), run->begin(), run->end());
      else std::this_thread::sleep_for(1ms);
    }
  };
  take(480 + 4800 + 480);
  ASSERT_EQ(got.size(), 480u + 4800u + 480u);
  EXPECT_EQ(got[479], 0.5f);
  EXPECT_EQ(got[480], 0.0f);  // 100 ms of silence at 48 kHz
  EXPECT_EQ(got[480 + 4800], 0.5f);
  ASSERT_EQ(logs.named("loopback_gap_filled").size(), 1u);
  EXPECT_EQ(testing::field(logs.named("loopback_gap_filled")[0], "silence_ms"), "100");

  async::TimePoint changed_at;
  {
    std::lock_guard lock(script->mutex);
    script->chosen = "headset";
    changed_at = async::Clock::global().now();
  }
  for (int i = 0; i < 5000 && stream->sample_rate()->load() != 16000; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(stream->sample_rate()->load(), 16000u);
  // The loop logs the switch just after it sets the new rate.
  for (int i = 0; i < 1000 && logs.named("loopback_endpoint_switched").empty(); ++i) std::this_thread::sleep_for(1ms);
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->opened, (std::vector<std::string>{"speakers", "headset"}));
  // The switch comes at the second check after the change: between 2 s and about 4.5 s later.
  const auto took = script->opened_at.at(1) - changed_at;
  EXPECT_GE(took, 2s);
  EXPECT_LE(took, 4500ms);
  EXPECT_EQ(logs.named("loopback_endpoint_switched").size(), 1u);
}

TEST(Loopback, StartFailuresAndTimeout) {
  auto script = std::make_shared<Script>();
  script->connect_error = "Failed to connect to the audio server";
  auto failed = loopback_start(std::make_unique<FakePlatform>(script));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Failed to connect to the audio server");

  async::testing::PausedClock paused;
  const auto started_at = async::Clock::global().now();
  auto slow = std::make_shared<Script>();
  std::promise<void> gate;
  slow->connect_gate = gate.get_future().share();
  auto starting = std::async(std::launch::async, [&] {
    auto result = loopback_start(std::make_unique<FakePlatform>(slow));
    return result;
  });
  // The thread is stuck connecting; the start gives up after 5 s on the clock, then waits for the
  // thread, which finishes its start-up and sees it must stop.
  std::thread opener([&] {
    while (async::Clock::global().now() < started_at + 30s) std::this_thread::sleep_for(1ms);
    gate.set_value();
  });
  const auto waited = testing::advance_until_ready(starting, 100ms);
  opener.join();
  EXPECT_GE(waited, 5s);
  auto result = starting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Timed out initializing system audio loopback stream");
}

}  // namespace
}  // namespace audio_actual
