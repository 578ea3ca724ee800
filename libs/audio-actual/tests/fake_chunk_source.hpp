#pragma once
// A scripted chunk source on the paused clock: chunk i (numbered from 1, every sample = base + i) comes
// at start + i × period × (1 + ppm·10⁻⁶); chunks inside a gap are never delivered (the device was
// silent); after the last chunk the source ends or fails.
#include <async/clock.hpp>
#include <async/detail/wait.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "audio-actual/capture_stream.hpp"

namespace audio_actual::testing {

struct FakeChunkScript {
  std::chrono::milliseconds period{120};
  double ppm = 0;
  std::size_t chunks = 0;
  bool fail_at_end = false;
  std::size_t chunk_len = 4;
  float base = 0;
  std::vector<std::pair<std::size_t, std::size_t>> gaps;  // [first, last] chunk numbers left out
  std::function<std::vector<float>(std::size_t)> samples;  // chunk number → its samples, instead of base + i
};

struct FakeChunkProbe {
  std::atomic<int> delivered{0};
  std::atomic<bool> released{false};
};

class FakeChunkSource final : public ChunkSource {
 public:
  FakeChunkSource(FakeChunkScript script, std::shared_ptr<FakeChunkProbe> probe)
      : script_(std::move(script)), probe_(std::move(probe)) {}
  ~FakeChunkSource() override { probe_->released = true; }

  async::Task<std::optional<Result>> next() override {
    if (!start_) start_ = async::Clock::global().now();
    while (index_ < script_.chunks && in_gap(index_ + 1)) ++index_;
    co_await async::sleep_until(due(index_ + 1));
    // Like the library's waits, a read that lost a race takes nothing.
    async::detail::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
    if (index_ >= script_.chunks) {
      if (script_.fail_at_end) co_return Result(std::unexpected(resampler::ResampleError{"scripted"}));
      co_return std::nullopt;
    }
    ++index_;
    ++probe_->delivered;
    if (script_.samples) co_return Result(script_.samples(index_));
    co_return Result(std::vector<float>(script_.chunk_len, script_.base + static_cast<float>(index_)));
  }

 private:
  bool in_gap(std::size_t n) const {
    for (auto [first, last] : script_.gaps) {
      if (n >= first && n <= last) return true;
    }
    return false;
  }
  async::TimePoint due(std::size_t n) const {
    const double ns = std::chrono::duration<double, std::nano>(script_.period).count() * (1.0 + script_.ppm * 1e-6);
    return *start_ + std::chrono::nanoseconds(std::llround(ns * static_cast<double>(n)));
  }

  FakeChunkScript script_;
  std::shared_ptr<FakeChunkProbe> probe_;
  std::optional<async::TimePoint> start_;
  std::size_t index_ = 0;
};

inline std::unique_ptr<ChunkSource> fake_source(FakeChunkScript script,
                                                std::shared_ptr<FakeChunkProbe> probe = std::make_shared<FakeChunkProbe>()) {
  return std::make_unique<FakeChunkSource>(std::move(script), std::move(probe));
}

}  // namespace audio_actual::testing
