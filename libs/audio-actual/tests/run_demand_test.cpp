#include "audio-actual/run_demand.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include <async/clock.hpp>
#include <async/mpsc.hpp>
#include <async/task.hpp>
#include <async/testing.hpp>
#include <gtest/gtest.h>

#include "audio-actual/resampled_stream.hpp"

namespace audio_actual {
namespace {

using namespace std::chrono_literals;

async::Task<void> wait_then_count(RunDemand& demand, std::uint64_t total, int& woken) {
  co_await demand.wait_for(total);
  ++woken;
}

TEST(RunDemand, WakesTheReaderAtItsTargetAtARateChangeAndAtTheEnd) {
  async::testing::run_paused([]() -> async::Task<void> {
    RunDemand demand;
    int woken = 0;
    auto reader = async::spawn(wait_then_count(demand, 1000, woken));
    co_await async::sleep(1ms);
    for (int run = 0; run < 2; ++run) {
      demand.queued(480, false);
      co_await async::sleep(1ms);
      EXPECT_EQ(woken, 0) << "run " << run;
    }
    demand.queued(480, false);  // 1,440 queued
    co_await async::sleep(1ms);
    EXPECT_EQ(woken, 1);
    co_await demand.wait_for(1440);  // reached already: at once

    reader = async::spawn(wait_then_count(demand, 100000, woken));
    co_await async::sleep(1ms);
    demand.queued(100, true);
    co_await async::sleep(1ms);
    EXPECT_EQ(woken, 2);

    reader = async::spawn(wait_then_count(demand, 100000, woken));
    co_await async::sleep(1ms);
    demand.queued(100, false);
    co_await async::sleep(1ms);
    EXPECT_EQ(woken, 2);
    demand.sender_gone();
    co_await async::sleep(1ms);
    EXPECT_EQ(woken, 3);
    co_await demand.wait_for(100000);  // gone: at once
  }());
}

// How long the sender sleeps: the waiting reader's need; while the reader is busy, its last target moved
// on by its last step less a sixteenth; at least 1, at most the limit. A reader that then waits for less
// than the sender sleeps for wakes the sender; one that waits for as much or more does not.
TEST(RunDemand, TheSenderSleepsForTheReadersNeedOrItsLikelyNextOne) {
  RunDemand demand;
  int sender_woken = 0;
  demand.set_sender_waker([&] { ++sender_woken; });
  EXPECT_EQ(demand.sender_sleep(100000), 1u);  // nothing to go by yet

  ASSERT_TRUE(demand.prepare_wait(5760));
  EXPECT_EQ(demand.sender_sleep(100000), 5760u);
  EXPECT_EQ(demand.sender_sleep(4000), 4000u);
  demand.queued(5760, false);  // the reader is woken and busy with its chunk
  EXPECT_EQ(demand.sender_sleep(100000), 1u);  // one target only: no step yet

  ASSERT_TRUE(demand.prepare_wait(11520));
  demand.queued(5800, false);  // 11,560 queued
  const std::uint64_t expected = 11520 + 5760 - 5760 / 16 - 11560;
  EXPECT_EQ(demand.sender_sleep(100000), expected);
  EXPECT_EQ(sender_woken, 0);
  ASSERT_TRUE(demand.prepare_wait(11560 + expected));  // as far as the sender sleeps: left asleep
  EXPECT_EQ(sender_woken, 0);
  demand.queued(expected, false);

  // The reader's next target is nearer than the step says: the sleeping sender is woken.
  const std::uint64_t queued = 11560 + expected;
  const auto sleep = demand.sender_sleep(100000);
  ASSERT_GT(sleep, 100u);
  ASSERT_TRUE(demand.prepare_wait(queued + 100));
  EXPECT_EQ(sender_woken, 1);
  EXPECT_EQ(demand.sender_sleep(100000), 100u);  // then sleeps for what the reader waits for
}

// A sender whose wake-up the reader can move: while the reader is busy it sleeps for the larger of the
// reader's last two steps, whole; a reader that then waits for less moves the wake-up nearer by the
// difference instead of waking it, one that waits for as much leaves it. Targets as a 44.1-kHz source
// read in blocks of 1,920 has them: 5,760 apart, now and then 3,840.
TEST(RunDemand, AReaderNeedingLessMovesTheSendersWakeUpNearer) {
  RunDemand demand;
  int sender_woken = 0;
  std::vector<std::uint64_t> moved;
  demand.set_sender_waker([&] { ++sender_woken; });
  demand.set_sender_lowering([&](std::uint64_t by) { moved.push_back(by); });
  std::uint64_t queued = 0;
  const auto serve = [&](std::uint64_t target) {
    ASSERT_TRUE(demand.prepare_wait(target));
    demand.queued(target - queued, false);
    queued = target;
  };
  serve(5760);
  serve(11520);
  EXPECT_EQ(demand.sender_sleep(100000), 5760u);
  serve(15360);  // 1,920 nearer than the sender sleeps for
  EXPECT_EQ(moved, std::vector<std::uint64_t>{1920});
  EXPECT_EQ(demand.sender_sleep(100000), 5760u);  // the larger of 5,760 and 3,840
  ASSERT_TRUE(demand.prepare_wait(queued + 5760));
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(demand.sender_sleep(100000), 5760u);
  EXPECT_EQ(sender_woken, 0);
}

std::vector<float> tone(std::size_t n, double rate, std::size_t offset) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i + offset) / rate));
  }
  return v;
}

struct Delivered {
  std::vector<std::vector<float>> chunks;
  std::vector<std::size_t> runs_queued;  // how many runs had been queued when each chunk came out
};

async::Task<void> send_runs(async::MpscSender<SampleRun> sender, std::shared_ptr<RunDemand> demand,
                            std::size_t& queued) {
  constexpr std::size_t kRuns = 200, kNewRateAt = 120;
  for (std::size_t i = 0; i < kRuns; ++i) {
    const std::uint32_t rate = i < kNewRateAt ? 48000 : 44100;
    co_await async::sleep(10ms);
    EXPECT_TRUE(sender.try_send(SampleRun{tone(480, rate, i * 480), rate}));
    ++queued;
    if (demand) demand->queued(480, i == kNewRateAt);
  }
  { auto gone = std::move(sender); }
  if (demand) demand->sender_gone();
}

// Runs of 10 ms at 48 kHz, then at 44.1 kHz, read as 1,920-sample chunks at 16 kHz.
Delivered read_runs(bool with_demand) {
  Delivered out;
  async::testing::run_paused([&]() -> async::Task<void> {
    auto [sender, receiver] = async::mpsc_unbounded<SampleRun>();
    auto demand = with_demand ? std::make_shared<RunDemand>() : nullptr;
    auto stream = *ResampledStream::create(channel_source(std::move(receiver), demand), 48000, 16000, 1920);
    std::size_t queued = 0;
    auto sending = async::spawn(send_runs(std::move(sender), demand, queued));
    while (auto item = co_await stream.next()) {
      EXPECT_TRUE(*item);
      if (!*item) continue;
      out.chunks.push_back(std::move(**item));
      out.runs_queued.push_back(queued);
    }
    (void)co_await sending.join();
  }());
  return out;
}

// The reader woken only once its next chunk's samples are there gets the same chunks, each as soon as
// the run completing it was queued, as one woken by every run.
TEST(RunDemand, AReaderWokenForWholeChunksGetsTheSameChunksAtTheSameRuns) {
  const auto every_run = read_runs(false);
  const auto by_demand = read_runs(true);
  ASSERT_GT(every_run.chunks.size(), 15u);  // 2 s of audio
  EXPECT_EQ(by_demand.chunks, every_run.chunks);
  EXPECT_EQ(by_demand.runs_queued, every_run.runs_queued);
}

// The reader hands every run it is done with back to the pool, for the sender's next runs.
TEST(RunPool, RunsReadComeBackForTheNextOnes) {
  auto [sender, receiver] = async::mpsc_unbounded<SampleRun>();
  auto pool = std::make_shared<RunPool>();
  std::vector<const float*> sent;
  for (int i = 0; i < 3; ++i) {
    auto samples = tone(480, 48000, 480 * static_cast<std::size_t>(i));
    sent.push_back(samples.data());
    ASSERT_TRUE(sender.try_send(SampleRun{std::move(samples), 48000}));
  }
  { auto gone = std::move(sender); }
  auto stream = *ResampledStream::create(channel_source(std::move(receiver), nullptr, pool), 48000, 16000, 160);
  async::testing::run_paused([&]() -> async::Task<void> {
    while (co_await stream.next()) {
    }
  }());
  std::vector<const float*> back;
  for (auto samples = pool->take(); samples.capacity() > 0; samples = pool->take()) {
    EXPECT_TRUE(samples.empty());
    back.push_back(samples.data());
  }
  std::sort(sent.begin(), sent.end());
  std::sort(back.begin(), back.end());
  EXPECT_EQ(back, sent);
}

}  // namespace
}  // namespace audio_actual
