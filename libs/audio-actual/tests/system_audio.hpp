#pragma once
// Reads system audio as 16 kHz mono for a stretch of real time (the capture tests on a private server).
#include <chrono>
#include <vector>

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/task.hpp>
#include <gtest/gtest.h>

#include "audio-actual/resampled_stream.hpp"
#include "audio-actual/speaker.hpp"

namespace audio_actual::testing {

inline std::vector<float> system_audio_16k(SpeakerStream& stream, std::chrono::milliseconds duration) {
  std::vector<float> out;
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};
  auto rate = stream.sample_rate();
  auto resampled = ResampledStream::create(shared_rate_ring_source(std::move(stream.ring()), rate), rate->load(),
                                           16000, 1600);
  EXPECT_TRUE(resampled);
  if (!resampled) return out;
  runtime.block_on([&]() -> async::Task<void> {
    const auto deadline = async::Clock::global().now() + duration;
    while (async::Clock::global().now() < deadline) {
      auto item = co_await async::timeout(std::chrono::milliseconds(500), resampled->next());
      if (item && *item && **item) out.insert(out.end(), (***item).begin(), (***item).end());
    }
  }());
  return out;
}

}  // namespace audio_actual::testing
