#include "brevanto-flac/background_threads.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace brevanto_flac {
namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  std::atomic<bool> stop_requested{false};
};

Gate& gate() {
  static Gate* g = new Gate;  // outlives every thread, also during static destruction
  return *g;
}

}  // namespace

BackgroundWork::BackgroundWork() {
  std::lock_guard lock(gate().mutex);
  ++gate().running;
}

BackgroundWork::~BackgroundWork() {
  std::lock_guard lock(gate().mutex);
  if (--gate().running == 0) gate().idle.notify_all();
}

bool wait_for_background_work(std::chrono::milliseconds limit) {
  std::unique_lock lock(gate().mutex);
  // Real time on purpose: the exit must not wait on a paused test clock.
  return gate().idle.wait_for(lock, limit, [] { return gate().running == 0; });
}

bool stop_background_work(std::chrono::milliseconds grace, std::chrono::milliseconds limit) {
  if (!wait_for_background_work(grace)) {
    gate().stop_requested.store(true);
    if (!wait_for_background_work(limit)) return false;
  }
  gate().stop_requested.store(false);  // nothing is left that it could stop
  return true;
}

bool background_stop_requested() { return gate().stop_requested.load(std::memory_order_relaxed); }

}  // namespace brevanto_flac
