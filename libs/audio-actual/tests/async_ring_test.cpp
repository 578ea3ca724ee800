#include "audio-actual/async_ring.hpp"

#include <chrono>
#include <thread>

#include <async/task.hpp>
#include <async/testing.hpp>
#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace audio_actual {
namespace {

using namespace std::chrono_literals;

struct Fixture {
  explicit Fixture(std::size_t capacity = 64) : halves(make_rt_ring(capacity)), cells(RingCells::make()) {}
  void push(std::size_t n, float value = 1.0f) {
    std::vector<float> v(n, value), scratch(64);
    rt_after_push(cells, rt_push_interleaved(std::span<const float>(v), 1, scratch, halves.first));
  }
  AsyncRing ring(std::size_t chunk = 8) { return AsyncRing(std::move(halves.second), cells, "samples_dropped", chunk); }
  std::pair<RtProducer, RtConsumer> halves;
  RingCells cells;
};

TEST(AsyncRing, EmptyRingWaitsUntilAPushAndEndsOnceTheProducerIsGone) {
  Fixture f;
  auto ring = f.ring();
  EXPECT_EQ(ring.fill(), AsyncRing::Fill::pending);
  EXPECT_TRUE(f.cells.consumer_waiting->load());
  f.push(3);
  EXPECT_FALSE(f.cells.consumer_waiting->load());  // the push cleared it and woke the waker
  bool ended = false;
  auto run = ring.poll_chunk(ended);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->size(), 3u);
  f.cells.producer_ended();
  EXPECT_FALSE(ring.poll_chunk(ended));
  EXPECT_TRUE(ended);
}

TEST(AsyncRing, DrainsWhatIsLeftAfterTheProducerEnds) {
  Fixture f;
  auto ring = f.ring(4);
  f.push(10);
  f.cells.producer_ended();
  std::size_t total = 0;
  async::testing::run_paused([&]() -> async::Task<void> {
    while (auto run = co_await ring.next_chunk()) total += run->size();
  }());
  EXPECT_EQ(total, 10u);
}

TEST(AsyncRing, UnreadChunkSamplesComeBeforeTheRing) {
  Fixture f;
  auto ring = f.ring(16);
  f.push(12, 0.5f);
  bool ended = false;
  ASSERT_TRUE(ring.poll_sample(ended));
  ASSERT_TRUE(ring.poll_sample(ended));
  f.push(5, 0.25f);
  auto run = ring.poll_chunk(ended);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->size(), 10u);
  EXPECT_EQ(run->front(), 0.5f);
  run = ring.poll_chunk(ended);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->size(), 5u);
}

TEST(AsyncRing, ProducerThreadWakesAWaitingTask) {
  Fixture f(1024);
  auto ring = f.ring();
  std::size_t total = 0;
  async::Runtime runtime{async::Runtime::Options{.threads = 1}};
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) {
      f.push(7);
      std::this_thread::yield();
    }
    f.cells.producer_ended();
  });
  runtime.block_on([&]() -> async::Task<void> {
    while (auto run = co_await ring.next_chunk()) total += run->size();
  }());
  producer.join();
  EXPECT_EQ(total, 700u);
}

TEST(AsyncRing, ReportsDropsAtMostOncePerSecond) {
  testing::LogCapture logs;
  Fixture f;
  auto ring = f.ring();
  async::testing::run_paused([&]() -> async::Task<void> {
    f.cells.dropped_counter->store(5);
    ring.fill();  // first drops: reported at once
    co_await async::sleep(300ms);
    f.cells.dropped_counter->store(7);
    ring.fill();  // within the second: kept
    co_await async::sleep(800ms);
    ring.fill();  // no new drops: nothing
    f.cells.dropped_counter->store(1);
    ring.fill();  // new drops a second later: everything since the last report
  }());
  const auto reports = logs.named("samples_dropped");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].target, "audio_actual::async_ring");
  EXPECT_EQ(testing::field(reports[0], "dropped"), "5");
  EXPECT_EQ(testing::field(reports[1], "dropped"), "8");
}

}  // namespace
}  // namespace audio_actual
