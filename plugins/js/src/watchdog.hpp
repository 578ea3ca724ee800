#pragma once
// A thread beside one evaluation that asks its engine to call the interrupt callback: every `poll`, so
// that the callback can check the heap, and once more when `deadline` has passed, after which
// `expired()` is true. Asking is safe from another thread; the watchdog is stopped and joined before
// the context it asks goes away.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct JSContext;

namespace js_plugin {

class Watchdog {
 public:
  Watchdog(JSContext* cx, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds poll);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  bool expired() const { return expired_.load(std::memory_order_acquire); }

 private:
  void run(JSContext* cx, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds poll);

  std::atomic<bool> expired_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace js_plugin
