#include "rezavoviv-runtime/background/retry.hpp"

#include <random>

#include <fmt/format.h>

#include "db-core/rezavoviv/state.hpp"
#include "rezavoviv/result_judgement.hpp"

namespace rezavoviv_runtime {

UniformDraw default_uniform_draw() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  auto mutex = std::make_shared<std::mutex>();
  return [engine, mutex] {
    std::lock_guard lock(*mutex);
    return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
  };
}

RetryPolicy::RetryPolicy(async::Duration interval, std::uint64_t max_retries, UniformDraw draw)
    : base_(interval), left_(max_retries), draw_(std::move(draw)) {}

std::optional<async::Duration> RetryPolicy::next_delay() {
  if (left_ == 0) return std::nullopt;
  --left_;
  if (!first_) {
    if (base_ < kMaxRetryBase) base_ *= 2;
    if (base_ > kMaxRetryBase) base_ = kMaxRetryBase;
  }
  first_ = false;
  double draw = draw_ ? draw_() : 0.0;
  if (!(draw >= 0.0) || draw >= 1.0) draw = 0.0;
  const auto extra = std::chrono::duration_cast<async::Duration>(base_ * draw);
  return base_ + extra;
}

async::Duration next_sync_delay(const rezavoviv::NetworkResult& result, bool unsent, async::Duration interval) {
  const bool failure = rezavoviv::rezavoviv_send_error_text(result).has_value();
  const bool good_send = result.send && rezavoviv::send_status_is(*result.send, "synced") && result.send->chunks > 0 &&
                         !result.send->last_failure;
  const auto unsent_delay = good_send ? interval : kShortRecheck;
  if (failure || !result.receive) return unsent ? unsent_delay : interval;
  if (!db_core::rezavoviv_ops::rezavoviv_cycle_in_sync(result)) return kShortRecheck;
  return unsent ? unsent_delay : interval;
}

std::string format_retry_after(async::Duration delay) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(delay).count();
  if (us < 1'000'000) {
    auto text = fmt::format("{}.{:03}", us / 1000, us % 1000);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text + "ms";
  }
  auto text = fmt::format("{}.{:06}", us / 1'000'000, us % 1'000'000);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text + "s";
}

}  // namespace rezavoviv_runtime
