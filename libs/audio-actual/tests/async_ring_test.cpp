#include "audio-actual/async_ring.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <async/runtime.hpp>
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

TEST(AsyncRing, BlocksAndTheWakeMark) {
  Fixture f;
  auto ring = f.ring(16);
  f.push(12, 0.5f);
  bool ended = false;
  ASSERT_TRUE(ring.poll_sample(ended));
  auto block = ring.poll_block(ended);  // the rest of what was taken
  EXPECT_EQ(block.size(), 11u);
  EXPECT_EQ(block.front(), 0.5f);
  EXPECT_TRUE(ring.poll_block(ended).empty());
  EXPECT_FALSE(ended);

  // A producer honouring the mark wakes the waiting consumer once 10 are there; one that does not, at
  // its next push.
  const auto push_honouring = [&](std::size_t n) {
    std::vector<float> v(n, 0.25f), scratch(64);
    rt_after_push(f.cells, rt_push_interleaved(std::span<const float>(v), 1, scratch, f.halves.first), f.halves.first);
  };
  async::Runtime runtime{async::Runtime::Options{.threads = 1}};
  std::atomic<bool> woken{false};
  // A consumer thread waiting for 10, returned once its mark is set.
  const auto wait_for_ten = [&] {
    woken = false;
    std::thread consumer([&] {
      runtime.block_on(ring.wait_for_samples(10));
      woken = true;
    });
    while (f.halves.first.wake_mark_reached()) std::this_thread::yield();
    return consumer;
  };
  auto consumer = wait_for_ten();
  push_honouring(4);
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(woken);
  EXPECT_TRUE(f.cells.consumer_waiting->load());
  push_honouring(6);
  consumer.join();
  EXPECT_FALSE(f.cells.consumer_waiting->load());
  EXPECT_EQ(ring.poll_block(ended).size(), 10u);

  consumer = wait_for_ten();
  f.push(1);
  consumer.join();
  runtime.block_on(ring.wait_for_samples(1));  // there already: at once
  EXPECT_EQ(ring.poll_block(ended).size(), 1u);
}

// Another thread moving a waiting consumer's mark nearer wakes it at once when the samples are already
// there, else the push that reaches the new mark does; a move made before the mark was set (what is
// wanted has fallen when asked again) or while it is being set holds as well.
TEST(AsyncRing, AMarkMovedNearerWakesTheConsumerThere) {
  Fixture f(1024);
  auto ring = f.ring(1024);
  const auto push_honouring = [&](std::size_t n) {
    std::vector<float> v(n, 0.25f), scratch(64);
    rt_after_push(f.cells, rt_push_interleaved(std::span<const float>(v), 1, scratch, f.halves.first), f.halves.first);
  };
  async::Runtime runtime{async::Runtime::Options{.threads = 1}};
  std::atomic<bool> woken{false};
  const auto waiting = [&](std::function<std::size_t()>& wanted) {
    woken = false;
    std::thread consumer([&] {
      runtime.block_on(ring.wait_for_samples(wanted));
      woken = true;
    });
    while (f.halves.first.wake_mark_reached() && !woken) std::this_thread::yield();
    return consumer;
  };
  const auto take = [&] {
    bool ended = false;
    return ring.poll_block(ended).size();
  };
  std::function<std::size_t()> hundred = [] { return 100; };

  auto consumer = waiting(hundred);
  push_honouring(30);
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(woken);
  rt_lower_wake_mark(f.cells, ring.wake_mark(), 80);  // 20 wanted, 30 there
  consumer.join();
  EXPECT_EQ(take(), 30u);

  consumer = waiting(hundred);
  rt_lower_wake_mark(f.cells, ring.wake_mark(), 50);
  push_honouring(49);
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(woken);
  push_honouring(1);
  consumer.join();
  EXPECT_EQ(take(), 50u);

  int asked = 0;
  std::function<std::size_t()> falling = [&] { return ++asked == 1 ? 100 : 10; };
  consumer = waiting(falling);
  push_honouring(10);
  consumer.join();
  EXPECT_EQ(take(), 10u);

  // A move made after the mark was set and before the second look at what is wanted (which has not seen
  // it) stays: the push reaching the moved mark wakes the consumer.
  asked = 0;
  std::function<std::size_t()> moved_meanwhile = [&] {
    if (++asked == 2) rt_lower_wake_mark(f.cells, ring.wake_mark(), 50);
    return std::size_t{100};
  };
  consumer = waiting(moved_meanwhile);
  while (asked < 2) std::this_thread::yield();
  std::this_thread::sleep_for(5ms);  // lets the consumer settle its mark first
  push_honouring(50);
  for (int i = 0; i < 2000 && !woken; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(woken);
  if (!woken) f.cells.waker->wake();  // releases a consumer left asleep
  consumer.join();
  EXPECT_EQ(take(), 50u);
}

TEST(AsyncRing, AProducerThreadHonouringTheMarkLosesNoWakeUp) {
  Fixture f(1024);
  auto ring = f.ring(64);
  std::size_t total = 0;
  async::Runtime runtime{async::Runtime::Options{.threads = 1}};
  std::thread producer([&] {
    std::vector<float> v(7, 1.0f), scratch(64);
    for (int i = 0; i < 2000; ++i) {
      auto& p = f.halves.first;
      while (p.free_slots() < v.size()) std::this_thread::yield();
      rt_after_push(f.cells, rt_push_interleaved(std::span<const float>(v), 1, scratch, p), p);
      if (i % 8 == 0) std::this_thread::yield();
    }
    f.cells.producer_ended();
  });
  runtime.block_on([&]() -> async::Task<void> {
    for (;;) {
      bool ended = false;
      if (auto block = ring.poll_block(ended); !block.empty()) {
        total += block.size();
        continue;
      }
      if (ended) co_return;
      co_await ring.wait_for_samples(total % 3 == 0 ? 50 : 1);
    }
  }());
  producer.join();
  EXPECT_EQ(total, 14000u);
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
