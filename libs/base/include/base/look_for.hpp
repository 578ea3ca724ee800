#pragma once
// Looking for something for a short while before sleeping on it: on a machine whose idle cores are slow
// to wake, a thread that looks (yielding the processor between looks) takes a hand-over in a few µs
// where waking it would cost tens.
#include <chrono>
#include <thread>

namespace base {

// Calls `found()` until it gives true (then true) or `duration` has passed (then false).
template <class Found>
bool look_for(std::chrono::microseconds duration, Found found) {
  const auto until = std::chrono::steady_clock::now() + duration;
  for (;;) {
    if (found()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
}

}  // namespace base
