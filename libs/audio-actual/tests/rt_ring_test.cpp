#include "audio-actual/rt_ring.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace audio_actual {
namespace {

RtProducer ring_with_free(std::size_t capacity, std::size_t free, RtConsumer*& keep) {
  static std::vector<RtConsumer> consumers;
  auto [producer, consumer] = make_rt_ring(capacity);
  std::vector<float> fill(capacity - free, 0.0f);
  producer.write(fill.data(), fill.size());
  consumers.push_back(std::move(consumer));
  keep = &consumers.back();
  return producer;
}

TEST(RtRingPush, PushesWhatFitsAndCountsTheRest) {
  struct Case {
    const char* name;
    std::size_t capacity, free, scratch, frames;
    PushResult expected;
  };
  const Case cases[] = {
      {"ring with 10 free slots", 64, 10, 8192, 30, {10, 20}},
      {"scratch smaller than the free space", 16, 6, 4, 10, {6, 4}},
      {"everything fits", 64, 64, 8192, 30, {30, 0}},
      {"full ring", 8, 0, 8192, 5, {0, 5}},
      {"empty scratch", 8, 8, 0, 5, {0, 0}},
  };
  for (const auto& c : cases) {
    RtConsumer* consumer = nullptr;
    auto producer = ring_with_free(c.capacity, c.free, consumer);
    std::vector<float> input(c.frames, 0.5f), scratch(c.scratch);
    EXPECT_EQ(rt_push_interleaved(std::span<const float>(input), 1, scratch, producer), c.expected) << c.name;
  }
}

TEST(RtRingPush, ConvertsAndMixesDown) {
  auto [producer, consumer] = make_rt_ring(64);
  std::vector<float> scratch(16), out(16);
  const std::int16_t i16[] = {-32768, 16384};
  EXPECT_EQ(rt_push_interleaved(std::span<const std::int16_t>(i16), 1, scratch, producer), (PushResult{2, 0}));
  const std::int8_t i8[] = {-128, 64};
  rt_push_interleaved(std::span<const std::int8_t>(i8), 1, scratch, producer);
  const std::int32_t i32[] = {std::numeric_limits<std::int32_t>::min()};
  rt_push_interleaved(std::span<const std::int32_t>(i32), 1, scratch, producer);
  const float three[] = {0.3f, 0.3f, 0.3f};
  rt_push_interleaved(std::span<const float>(three), 3, scratch, producer);
  const float stereo[] = {1.0f, -1.0f, 0.5f, -0.5f, 0.25f};  // the trailing half frame is ignored
  EXPECT_EQ(rt_push_interleaved(std::span<const float>(stereo), 2, scratch, producer), (PushResult{2, 0}));
  ASSERT_EQ(consumer.pop(out.data(), out.size()), 8u);
  const float expected[] = {-1.0f, 0.5f, -1.0f, 0.5f, -1.0f, 0.3f, 0.0f, 0.0f};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[static_cast<std::size_t>(i)], expected[i], 1e-6) << i;
}

TEST(RtRingPush, ByteFormIgnoresPartialFrames) {
  auto [producer, consumer] = make_rt_ring(64);
  std::vector<float> scratch(16);
  const float frame[] = {0.5f, -0.25f};
  std::vector<std::byte> bytes(sizeof frame);
  std::memcpy(bytes.data(), frame, sizeof frame);
  EXPECT_EQ(rt_push_interleaved_bytes(std::span(bytes).first(7), 2, scratch, producer), (PushResult{0, 0}));
  EXPECT_EQ(rt_push_interleaved_bytes(bytes, 2, scratch, producer), (PushResult{1, 0}));
  float out = 0;
  ASSERT_EQ(consumer.pop(&out, 1), 1u);
  EXPECT_FLOAT_EQ(out, 0.125f);
}

// Samples written in place across the storage's end, for the mixdowns with a form of their own (mono,
// stereo) and the general one: each frame is exactly the mean summed from zero in channel order.
TEST(RtRingPush, InPlaceMixdownAcrossTheWrapKeepsOrderAndValues) {
  for (const std::size_t channels : {1u, 2u, 3u}) {
    auto [producer, consumer] = make_rt_ring(8);
    std::vector<float> scratch(4), out(8);
    const std::vector<float> lead(5, 0.0f);
    producer.write(lead.data(), lead.size());
    ASSERT_EQ(consumer.pop(out.data(), lead.size()), lead.size());
    std::vector<float> input;
    for (std::size_t i = 0; i < 7 * channels; ++i) input.push_back(0.1f * static_cast<float>(i % 5) - 0.17f);
    EXPECT_EQ(rt_push_interleaved(std::span<const float>(input), channels, scratch, producer), (PushResult{7, 0}));
    ASSERT_EQ(consumer.pop(out.data(), out.size()), 7u);
    for (std::size_t f = 0; f < 7; ++f) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < channels; ++c) sum += input[f * channels + c];
      const float expected = channels == 1 ? input[f] : sum / static_cast<float>(channels);
      EXPECT_EQ(out[f], expected) << channels << " channels, frame " << f;
    }
  }
}

// One producer thread pushes a counting sequence in uneven bursts through a small ring while the
// consumer pops concurrently: what arrives is in order without gaps except where drops were counted.
TEST(RtRingStress, TwoThreadsLoseNothingUncountedAndKeepOrder) {
  constexpr std::size_t kTotal = 2'000'000;
  auto [producer, consumer] = make_rt_ring(1024);
  auto cells = RingCells::make();
  std::thread writer([&, p = std::move(producer)]() mutable {
    std::vector<float> scratch(300), burst;
    std::size_t next = 0, burst_size = 1;
    while (next < kTotal) {
      burst.clear();
      for (std::size_t i = 0; i < burst_size && next < kTotal; ++i) burst.push_back(static_cast<float>(next++));
      rt_after_push(cells, rt_push_interleaved(std::span<const float>(burst), 1, scratch, p));
      burst_size = burst_size % 700 + 37;
    }
    cells.producer_ended();
  });
  std::vector<float> out(256);
  std::uint64_t received = 0, dropped = 0;
  float last = -1.0f;
  for (;;) {
    const auto n = consumer.pop(out.data(), out.size());
    dropped += cells.dropped_counter->exchange(0);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_GT(out[i], last);
      last = out[i];
    }
    received += n;
    if (n == 0 && !cells.producer_alive->load() && consumer.available() == 0) break;
  }
  writer.join();
  dropped += cells.dropped_counter->exchange(0);
  EXPECT_EQ(received + dropped, kTotal);
}

// A waker serving a plain thread keeps one wake that came before the wait, however many came.
TEST(WakerSlotThread, KeepsOneWakeForTheNextWait) {
  WakerSlot waker;
  waker.serve_thread();
  waker.wake();
  waker.wake();
  waker.wait_here();  // the kept wake: returns at once
  std::atomic<bool> returned{false};
  std::thread waiting([&] {
    waker.wait_here();  // nothing kept any more: sleeps until the next wake
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned);
  waker.wake();
  waiting.join();
  EXPECT_TRUE(returned);
}

// Two threads waking each other in turn, each wake racing the other's way to sleep: none is lost (a
// lost one hangs here).
TEST(WakerSlotThread, WakesRacingTheWayToSleepAreNotLost) {
  constexpr int kRounds = 20000;
  WakerSlot ping, pong;
  ping.serve_thread();
  pong.serve_thread();
  int answered = 0;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      ping.wait_here();
      ++answered;
      pong.wake();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.wake();
    pong.wait_here();
  }
  other.join();
  EXPECT_EQ(answered, kRounds);
}

}  // namespace
}  // namespace audio_actual
