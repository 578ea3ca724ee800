#include "audio-actual/run_demand.hpp"

#include <algorithm>

namespace audio_actual {

// The sender stores its count and then reads the target; the reader stores its target and then reads the
// count (both sequentially consistent), so one of them sees the other: a wait is never missed.
void RunDemand::queued(std::uint64_t samples, bool rate_changed) {
  const auto total = queued_.fetch_add(samples) + samples;
  if (rate_changed || total >= wake_at_.load()) wake();
}

std::uint64_t RunDemand::outstanding() const {
  const auto target = wake_at_.load();
  if (target == kNobody) return 0;
  const auto queued = queued_.load();
  return target > queued ? target - queued : 0;
}

void RunDemand::sender_gone() {
  gone_.store(true);
  wake();
}

void RunDemand::wake() {
  if (wake_at_.exchange(kNobody) != kNobody) ready_.notify_one();
}

bool RunDemand::prepare_wait(std::uint64_t total) {
  if (const auto last = last_target_.load(); total > last) {
    if (last != 0) previous_step_.store(last_step_.exchange(total - last));
    last_target_.store(total);
  }
  wake_at_.store(total);
  if (queued_.load() >= total || gone_.load()) {
    // Already there: take the target back, or, when the sender took it first, the permit it leaves.
    if (wake_at_.exchange(kNobody) != kNobody) return false;
  }
  // The sender stores where it looks again and then reads the target (sender_sleep); one of the two
  // sees the other. A sender that would look too late has its look moved nearer, or is woken to look
  // again now.
  if (lower_sender_) {
    auto until = sender_until_.load();
    while (until > total) {
      if (sender_until_.compare_exchange_weak(until, total)) {
        lower_sender_(until - total);
        break;
      }
    }
  } else if (sender_until_.load() > total && wake_sender_) {
    wake_sender_();
  }
  return true;
}

std::uint64_t RunDemand::expected_target() const {
  if (lower_sender_) return last_target_.load() + std::max(last_step_.load(), previous_step_.load());
  const auto step = last_step_.load();
  return last_target_.load() + step - step / 16;
}

std::uint64_t RunDemand::sender_sleep(std::uint64_t limit) {
  limit = std::max<std::uint64_t>(limit, 1);
  const auto queued = queued_.load();
  const auto sleep_until = [&](std::uint64_t target) {
    const auto n = std::clamp<std::uint64_t>(target > queued ? target - queued : 0, 1, limit);
    sender_until_.store(queued + n);
    return n;
  };
  const auto waiting_for = wake_at_.load();
  if (waiting_for != kNobody) return sleep_until(waiting_for);
  const auto n = sleep_until(expected_target());
  // A reader that began to wait meanwhile may need less than expected.
  const auto target = wake_at_.load();
  return target != kNobody ? sleep_until(target) : n;
}

async::Task<void> RunDemand::wait_for(std::uint64_t total) {
  if (prepare_wait(total)) co_await ready_.notified();
}

}  // namespace audio_actual
