#include "main_loop.hpp"

namespace host {

void MainLoop::run() {
  std::unique_lock lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  while (!quit_) {
    wake_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
    if (quit_) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      std::lock_guard relock(mutex_);
      ended_ = true;
      jobs_.clear();
      throw;
    }
    lock.lock();
  }
  ended_ = true;
  jobs_.clear();
}

void MainLoop::quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  wake_.notify_all();
}

void MainLoop::close() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  quit_ = true;
  ended_ = true;
  dropped.swap(jobs_);
}

bool MainLoop::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (ended_ || quit_) return false;
  jobs_.push_back(std::move(job));
  wake_.notify_one();
  return true;
}

bool MainLoop::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return main_thread_ == std::this_thread::get_id();
}

}  // namespace host
