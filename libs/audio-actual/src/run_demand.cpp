#include "audio-actual/run_demand.hpp"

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
  wake_at_.store(total);
  if (queued_.load() >= total || gone_.load()) {
    // Already there: take the target back, or, when the sender took it first, the permit it leaves.
    if (wake_at_.exchange(kNobody) != kNobody) return false;
  }
  return true;
}

async::Task<void> RunDemand::wait_for(std::uint64_t total) {
  if (prepare_wait(total)) co_await ready_.notified();
}

}  // namespace audio_actual
