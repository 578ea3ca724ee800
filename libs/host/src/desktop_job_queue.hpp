#pragma once
// Jobs for the GTK main thread, run in the order they were posted from an idle source of GLib's
// default main context. The first job that throws closes the queue and calls `on_failure`; the
// exception is kept for the owner to rethrow.
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace host {

class DesktopJobQueue : public std::enable_shared_from_this<DesktopJobQueue> {
 public:
  explicit DesktopJobQueue(std::function<void()> on_failure) : on_failure_(std::move(on_failure)) {}

  // False once the queue is closed. Callable from any thread.
  bool post(std::function<void()> job);
  // Drops the queued jobs; later posts fail.
  void close();
  // The exception a job threw, once.
  std::exception_ptr take_failure();

 private:
  static int dispatch(void* held);
  void run_batch();

  std::function<void()> on_failure_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
  bool closed_ = false;
  std::exception_ptr failure_;
};

}  // namespace host
