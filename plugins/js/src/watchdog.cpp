#include "watchdog.hpp"

#include <js/Interrupt.h>

#include <algorithm>

namespace js_plugin {

Watchdog::Watchdog(JSContext* cx, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds poll)
    : thread_([this, cx, deadline, poll] { run(cx, deadline, poll); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Watchdog::run(JSContext* cx, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds poll) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      expired_.store(true, std::memory_order_release);
      JS_RequestInterruptCallback(cx);
      return;
    }
    if (wake_.wait_until(lock, std::min(deadline, now + poll), [this] { return stopping_; })) return;
    JS_RequestInterruptCallback(cx);
  }
}

}  // namespace js_plugin
