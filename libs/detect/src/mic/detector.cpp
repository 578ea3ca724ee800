#include "detect/mic/detector.hpp"

#include <base/log.hpp>

#include <pthread.h>

#include <atomic>

namespace detect {

namespace {
constexpr const char* kTarget = "detect::mic::linux";
}

// What the thread and its owner share: the stop request (flag and wake-up) and how the thread ended.
struct MicDetector::Run {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::atomic<bool> finished{false};
  std::atomic<bool> panicked{false};

  // Waits up to `interval`; true when a stop was asked for.
  bool wait_for_stop(std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, interval, [&] { return stop; });
    return stop;
  }
  bool stopping() {
    std::lock_guard lock(mutex);
    return stop;
  }
  void request_stop() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
  }
};

MicDetector::MicDetector(QueryFactory make_query, std::chrono::milliseconds interval)
    : make_query_(std::move(make_query)), interval_(interval) {}

MicDetector::~MicDetector() { stop(); }

void MicDetector::loop(const std::shared_ptr<Run>& run, const QueryFactory& make_query,
                       std::chrono::milliseconds interval, const Callback& callback) {
  auto query = make_query();
  std::vector<InstalledApp> known;
  if (auto seed = query()) {
    known = without_own_apps(std::move(*seed));
  } else {
    base::log::warn(kTarget, "failed_to_seed_mic_apps", {{"error", seed.error().debug_form()}});
  }
  while (!run->stopping()) {
    if (run->wait_for_stop(interval)) break;
    auto current = query();
    if (!current) {
      base::log::warn(kTarget, "failed_to_refresh_mic_apps", {{"error", current.error().debug_form()}});
      continue;
    }
    for (auto& event : diff_mic_apps(known, without_own_apps(std::move(*current)))) {
      base::log::info(kTarget, "detected", {{"event", debug_form(event)}});
      callback(std::move(event));
    }
  }
}

void MicDetector::spawn(Callback callback) {
  std::unique_lock lock(mutex_);
  if (run_ && !run_->finished) return;
  if (thread_.joinable()) {
    // A thread that ended by itself ended by a failure.
    thread_.join();
    if (run_->panicked) base::log::error(kTarget, "mic_detector_thread_panicked");
  }
  auto run = std::make_shared<Run>();
  try {
    thread_ = std::thread([run, make_query = make_query_, interval = interval_, callback = std::move(callback)] {
      pthread_setname_np(pthread_self(), "mic-detector");
      try {
        loop(run, make_query, interval, callback);
      } catch (...) {
        run->panicked = true;
      }
      run->finished = true;
    });
  } catch (const std::system_error& error) {
    base::log::error(kTarget, "failed_to_spawn_mic_detector", {{"error", error.what()}});
    run_.reset();
    return;
  }
  run_ = std::move(run);
}

void MicDetector::stop() {
  std::shared_ptr<Run> run;
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    run = std::move(run_);
    thread = std::move(thread_);
  }
  if (!run) return;
  run->request_stop();
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
    return;
  }
  thread.join();
  if (run->panicked) base::log::error(kTarget, "mic_detector_thread_panicked");
}

bool MicDetector::running() const {
  std::lock_guard lock(mutex_);
  return run_ && !run_->finished;
}

}  // namespace detect
