#pragma once
// A main-thread job queue: the event loop of the headless backend.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace host {

class MainLoop {
 public:
  // Runs queued jobs on the calling thread, in order, until quit(); the calling thread becomes the
  // main thread. Jobs still queued at quit() are dropped.
  void run();
  void quit();
  // Ends the loop for good without running it: queued jobs are dropped (they may hold the application).
  void close();
  // False once the loop has ended.
  bool post(std::function<void()> job);
  bool on_main_thread() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool quit_ = false;
  bool ended_ = false;
  std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace host
