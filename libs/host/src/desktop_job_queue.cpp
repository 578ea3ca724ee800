#include "desktop_job_queue.hpp"

#include <glib.h>

#include <utility>

namespace host {

bool DesktopJobQueue::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  jobs_.push_back(std::move(job));
  if (!scheduled_) {
    scheduled_ = true;
    // The source holds the queue. Default priority, as for input: bridge traffic must not wait
    // behind redraws.
    g_idle_add_full(G_PRIORITY_DEFAULT, &DesktopJobQueue::dispatch,
                    new std::shared_ptr<DesktopJobQueue>(shared_from_this()),
                    [](gpointer held) { delete static_cast<std::shared_ptr<DesktopJobQueue>*>(held); });
  }
  return true;
}

void DesktopJobQueue::close() {
  std::deque<std::function<void()>> dropped;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(jobs_);
}

std::exception_ptr DesktopJobQueue::take_failure() {
  std::lock_guard lock(mutex_);
  return std::exchange(failure_, nullptr);
}

int DesktopJobQueue::dispatch(void* held) {
  (*static_cast<std::shared_ptr<DesktopJobQueue>*>(held))->run_batch();
  return G_SOURCE_REMOVE;
}

// Runs the jobs queued when the batch starts. Jobs they post schedule the next batch, so that GTK's
// own sources get their turn in between.
void DesktopJobQueue::run_batch() {
  std::unique_lock lock(mutex_);
  scheduled_ = false;
  for (auto count = jobs_.size(); count > 0 && !closed_; --count) {
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
      job = nullptr;  // its captures may post (a dropped responder answers): not under the lock
    } catch (...) {
      {
        std::lock_guard relock(mutex_);
        failure_ = std::current_exception();
      }
      close();
      if (on_failure_) on_failure_();
      return;
    }
    lock.lock();
  }
}

}  // namespace host
